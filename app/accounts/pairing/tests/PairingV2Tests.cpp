/*
 * Checks the derivation from a pair code to library id and keys, the sealed record blobs, and the
 * self-test command that compares both with a vector file. The key tests hold results against
 * constants worked out elsewhere, so an error shared by all spellings of a code would still show.
 * The blob tests seal with those same keys and then change one input at a time. The self-test
 * fixture turns good vectors into a JSON file, runs the command on it and compares status and
 * printed text, with single fields altered to make chosen checks fail.
 */
#include "app/accounts/pairing/LibraryId.h"
#include "app/accounts/pairing/PairingV2.h"
#include "platform/crypto/Aead.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Worked out apart from this code (Python's hashlib.pbkdf2_hmac and an HMAC
// HKDF over the same constants).
const char *const kV2Code = "ABCDEFGHJKMNPQRS";
// The derived token is 16 bytes, which gives 32 hex digits after the four characters of qm2-.
const char *const kV2Token = "qm2-ee675f0541d5b2839f55c07e925703bc";
const char *const kV2FileKey = "0b72ec078a11f3e16ec05df41a1e1be88e23f097488ad740cf17898d69e19060";
const char *const kV2TitleKey = "a19d4f0496c9c9dcc231097544da065348aef2f2f8aedee50c67c7954a071ba9";

// Takes two digits at a time, so 0b72 becomes the bytes 11 and 114. A last unpaired digit is
// ignored, and std::stoi throws if a pair does not start with a hex digit, so this suits only the
// constants above.
std::string v2TestUnhex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Exactly 12 bytes, the nonce length a blob needs. It is fixed so that the blobs are the same on
// every run. Reusing a nonce under one key would break AES-GCM's protection for real records.
const std::string kNonce = "twelve bytes";

} // namespace

TEST(PairingKeys, AVersion2CodeDerivesTheKnownKeys) {
    auto keys = PairingV2::derive(kV2Code);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->token, kV2Token);
    EXPECT_EQ(PairingV2::hex(keys->fileKey), kV2FileKey);
    EXPECT_EQ(PairingV2::hex(keys->titleKey), kV2TitleKey);
    // For a version 2 code the library id is the token itself, not a separate hash.
    EXPECT_EQ(GroupIdentity::deriveLibrary(kV2Code), kV2Token);
    EXPECT_EQ(PairingV2::primeJS(kV2Code),
              std::string("window.QMR_V2_PRIME={code:\"ABCDEFGHJKMNPQRS\",token:\"") + kV2Token +
                  "\",key:\"" + kV2FileKey + "\",titleKey:\"" + kV2TitleKey + "\"};");
}

TEST(PairingKeys, AnySpellingOfAVersion2CodeGivesTheSameEverything) {
    auto keys = PairingV2::derive(kV2Code);
    auto prime = PairingV2::primeJS(kV2Code);
    ASSERT_TRUE(keys && prime);
    // All four normalise to the same 16 characters: case, dashes, spaces, a line break and other
    // punctuation drop out before anything is derived.
    for (const char *spelling : {"abcd-efgh-jkmn-pqrs", "ABCD EFGH JKMN PQRS",
                                 "  abcdefghjkmnpqrs\n", "aBcD/eFgH.jKmN_pQrS"}) {
        SCOPED_TRACE(spelling);
        auto other = PairingV2::derive(spelling);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->token, keys->token);
        EXPECT_EQ(other->fileKey, keys->fileKey);
        EXPECT_EQ(other->titleKey, keys->titleKey);
        EXPECT_EQ(GroupIdentity::deriveLibrary(spelling), keys->token);
        EXPECT_EQ(PairingV2::primeJS(spelling), prime); // shows the normalised code
    }
}

TEST(PairingKeys, ConcurrentFirstDerivationsAgree) {
    // No other test here derives this code, so the per-process cache cannot already hold it and
    // the threads meet at a first derivation.
    const std::string code = "ZYXW-VUTS-RQPN-MKJH";
    std::vector<std::optional<PairingV2::Keys>> results(4);
    std::vector<std::thread> threads;
    // The vector has its four slots before any thread starts, so the references stay valid, and
    // each thread writes only its own slot. The results are read after all the joins, which makes
    // the plain reads well ordered.
    for (auto &slot : results)
        threads.emplace_back([&slot, &code] { slot = PairingV2::derive(code); });
    for (auto &t : threads)
        t.join();
    for (const auto &r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->token, results[0]->token);
        EXPECT_EQ(r->fileKey, results[0]->fileKey);
    }
    // A different code has to lead to a different library. The length is 4 characters of prefix
    // and 32 hex digits.
    EXPECT_NE(results[0]->token, kV2Token);
    EXPECT_EQ(results[0]->token.size(), 36u);
}

// The id does not follow PairingV2::version in every case. Five characters give none and 16 with a
// symbol outside the alphabet give none, but 17 characters get an id of the version 1 kind
// although version gives 0 for them.
TEST(PairingKeys, LibraryIdsByCodeLength) {
    const struct {
        const char *code;
        std::optional<std::string> id;
    } cases[] = {
        {"ABCDE", std::nullopt},
        {"abc-def", "qmr-b57f7813c9cb880ced3834b555a775e4"}, // "ABCDEF"
        // printf '%s' 'tessvale-link-q7:ABCDEF23' | sha256sum
        {"abcd-ef23", "qmr-04fcd60969af3fa44f761332eed8370a"},
        {"ABCDEFGHJKMNPQRST", "qmr-c78195505b0c374146a0ce22c4336fbe"}, // 17: version 1 id
        {"ABCDEFGHJKMNPQRO", std::nullopt},                            // 16 with an O
        {"0BCDEFGHJKMNPQRS", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GroupIdentity::deriveLibrary(c.code), c.id) << c.code;
}

// The list covers each way of not being version 2: 16 characters with O, I, L or 1, then 8, 17 and
// 0 characters. Having a library id is not enough, as ABCDEF23 shows.
TEST(PairingKeys, OnlyVersion2CodesHaveKeysOrAPrimeScript) {
    for (const char *code : {"ABCDEFGHJKMNPQRO", "IBCDEFGHJKMNPQRS", "LBCDEFGHJKMNPQRS",
                             "1BCDEFGHJKMNPQRS", "ABCDEF23", "ABCDEFGHJKMNPQRST", ""}) {
        EXPECT_FALSE(PairingV2::derive(code)) << code;
        EXPECT_FALSE(PairingV2::primeJS(code)) << code;
    }
}

TEST(PairingKeys, Sha256HexAndHex) {
    EXPECT_EQ(GroupIdentity::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The explicit length is needed because the first byte is zero, and a string built from the
    // literal alone would end there. The bytes 00 and 0f also show that leading zeros are kept.
    EXPECT_EQ(PairingV2::hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(PairingV2::hex(""), "");
}

TEST(PairingKeys, CodesCompareByEveryByte) {
    EXPECT_TRUE(PairingV2::sameCode("ABCDEF23", "ABCDEF23"));
    EXPECT_FALSE(PairingV2::sameCode("ABCDEF23", "ABCDEF24"));
    EXPECT_FALSE(PairingV2::sameCode("ABCDEF23", "ABCDEF2"));
    EXPECT_TRUE(PairingV2::sameCode("", ""));
}

// Starts from a blob that opens and then alters the record, key, magic, ciphertext and length one
// at a time, so each refusal has a single cause.
TEST(PairingBlobs, OpensOnlyAWholeBlobOnItsRecordAndKey) {
    const std::string key = v2TestUnhex(kV2FileKey);
    auto blob = PairingV2::sealBlob("r\xC3\xA9sum\xC3\xA9", "doc:sha256:abc", key, kNonce);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->substr(0, 5), "QMRE2");
    // The plaintext has six characters but 8 bytes, since each é takes two, so the whole blob is
    // 41 bytes.
    EXPECT_EQ(blob->size(), 5u + 12 + 8 + 16);
    EXPECT_EQ(PairingV2::openBlob(*blob, "doc:sha256:abc", key), "r\xC3\xA9sum\xC3\xA9");

    EXPECT_FALSE(PairingV2::openBlob(*blob, "doc:sha256:other", key));
    // The title key is a valid key of the right length from the same code, so this shows that the
    // two keys are not interchangeable.
    EXPECT_FALSE(PairingV2::openBlob(*blob, "doc:sha256:abc", v2TestUnhex(kV2TitleKey)));
    std::string magic = *blob;
    magic[4] = '3';
    EXPECT_FALSE(PairingV2::openBlob(magic, "doc:sha256:abc", key));
    std::string flipped = *blob;
    // Magic and nonce fill bytes 0 to 16, so byte 20 is the fourth byte of the ciphertext. The tag
    // no longer matches after one changed bit.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x40);
    EXPECT_FALSE(PairingV2::openBlob(flipped, "doc:sha256:abc", key));
    EXPECT_FALSE(PairingV2::openBlob(blob->substr(0, blob->size() - 1), "doc:sha256:abc", key));

    // Exactly 33 bytes (magic, nonce, tag: an empty record) is never opened,
    // though its tag is good.
    auto empty = platform::crypto::aes256GcmSeal(key, kNonce, "", "QMRE2|doc:sha256:abc");
    ASSERT_TRUE(empty);
    // sealBlob is meant for plaintexts that are not empty, so this blob is put together by hand: 5
    // + 12 + 0 + 16 bytes. Its good tag leaves the length rule as the reason for the refusal.
    std::string bare = "QMRE2" + kNonce + empty->tag;
    ASSERT_EQ(bare.size(), 33u);
    EXPECT_FALSE(PairingV2::openBlob(bare, "doc:sha256:abc", key));

    // A plaintext that is not UTF-8 is no record.
    auto binary = PairingV2::sealBlob("\xFF\xFE", "doc:sha256:abc", key, kNonce);
    // Sealing accepts any bytes, so the refusal below comes from the UTF-8 check after a
    // successful decryption.
    ASSERT_TRUE(binary);
    EXPECT_FALSE(PairingV2::openBlob(*binary, "doc:sha256:abc", key));
}

// Runs the self-test command on vector files made in a scratch directory. A test takes
// goodVectors, alters a field, writes the result and passes the path to run, then compares the
// output with report.
class PairingSelftest : public ::testing::Test {
protected:
    void SetUp() override { dir = qmtest::makeScratchDir("pair-v2"); }

    // Vectors as the pages make them: the known keys, a blob sealed with the
    // file key on its record, and a version 1 code with its id.
    nlohmann::json goodVectors() const {
        auto blob = PairingV2::sealBlob("{\"title\":\"Lease\"}", "doc:sha256:lease",
                                        v2TestUnhex(kV2FileKey), kNonce);
        return {{"code", "abcd-efgh-jkmn-pqrs"},
                {"token", kV2Token},
                {"file_key_hex", kV2FileKey},
                {"title_key_hex", kV2TitleKey},
                {"blob_hex", PairingV2::hex(blob.value())},
                {"record", "doc:sha256:lease"},
                {"blob_plain", "{\"title\":\"Lease\"}"},
                {"v1_code", "abcd-ef23"},
                {"v1_token", "qmr-04fcd60969af3fa44f761332eed8370a"}};
    }
    // The counter gives each file its own name, vectors1.json, vectors2.json and so on, so one
    // test can hold several at once.
    std::string write(const std::string &text) {
        auto path = dir / ("vectors" + std::to_string(++written) + ".json");
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is handed out.
        std::ofstream(path) << text;
        return path.string();
    }
    // The status and what was printed.
    std::pair<int, std::string> run(const std::string &path) {
        // Capturing has to start before the call and end after it. The status is kept in a
        // variable first, so the command has finished when the text is collected.
        testing::internal::CaptureStdout();
        int status = PairingV2::selftestCLI(path);
        return {status, testing::internal::GetCapturedStdout()};
    }
    // Builds the whole expected output, one line per check in the order the command prints them,
    // then the closing line. The flags index the list of names, so there may be no more than six
    // of them.
    static std::string report(const std::vector<bool> &passes, const std::string &last) {
        static const char *checks[] = {
            "native token matches the vectors",
            "native file key and title key match",
            "OpenSSL opens the vector file on its record",
            "decoy: the vector file does not open under another record",
            "a v1 code keeps the v1 library id",
            "16 characters with an O is a mistyped code",
        };
        std::string out;
        for (std::size_t i = 0; i < passes.size(); ++i)
            out += std::string(passes[i] ? "PASS  " : "FAIL  ") + checks[i] + "\n";
        return out + last + "\n";
    }

    std::filesystem::path dir;
    int written = 0;
};

TEST_F(PairingSelftest, GoodVectorsPassEveryCheck) {
    auto [status, out] = run(write(goodVectors().dump()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, report({true, true, true, true, true, true}, "PASS all"));
}

TEST_F(PairingSelftest, FailuresAreNamedAndCounted) {
    auto tampered = goodVectors();
    std::string hex = tampered["blob_hex"];
    // Digit 40 is the first digit of byte 20, which lies in the ciphertext. Choosing between 0 and
    // 1 makes sure that the digit really changes.
    hex[40] = hex[40] == '0' ? '1' : '0';
    tampered["blob_hex"] = hex;
    // File key and title key share one check, so a wrong title key fails it although the file key
    // still matches.
    tampered["title_key_hex"] = std::string(64, '0');
    auto [status, out] = run(write(tampered.dump()));
    EXPECT_EQ(status, 1);
    // Two checks fail, hence FAIL 2. The decoy still passes, because a damaged blob does not open
    // under another record either.
    EXPECT_EQ(out, report({true, false, false, true, true, true}, "FAIL 2"));

    // Odd length and a pair that is not hexadecimal: the blob does not open.
    auto odd = goodVectors();
    // Dropping the first digit leaves an odd number of them. The file can still be read as
    // vectors, so this is a failed check with status 1 and not an unreadable file with status 3.
    odd["blob_hex"] = odd["blob_hex"].get<std::string>().substr(1);
    auto [oddStatus, oddOut] = run(write(odd.dump()));
    EXPECT_EQ(oddStatus, 1);
    EXPECT_EQ(oddOut, report({true, true, false, true, true, true}, "FAIL 1"));
}

// The check compares the id of the version 1 code with the one in the file, and having neither
// counts as agreement. The last row gives the correct token of a version 2 code and still fails,
// because the check accepts only ids of the version 1 kind.
TEST_F(PairingSelftest, TheV1IdRuleWithAndWithoutAToken) {
    const struct {
        const char *v1Code;
        std::optional<std::string> v1Token;
        bool passes;
    } cases[] = {
        {"abcd-ef23", std::nullopt, false},                                  // an id, none given
        {"ABCDE", std::nullopt, true},                                       // both absent
        {"ABCDE", "qmr-04fcd60969af3fa44f761332eed8370a", false},            // none, one given
        {"abcd-ef23", "qmr-00000000000000000000000000000000", false},        // another id
        {"ABCDEFGHJKMNPQRS", "qm2-ee675f0541d5b2839f55c07e925703bc", false}, // a v2 code
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v1Code);
        auto vectors = goodVectors();
        vectors["v1_code"] = c.v1Code;
        // Erased first, so that a row without a token leaves the field out altogether. A null in
        // its place would make the file unreadable.
        vectors.erase("v1_token");
        if (c.v1Token)
            vectors["v1_token"] = *c.v1Token;
        auto [status, out] = run(write(vectors.dump()));
        EXPECT_EQ(status, c.passes ? 0 : 1);
        EXPECT_EQ(out, report({true, true, true, true, c.passes, true},
                              c.passes ? "PASS all" : "FAIL 1"));
    }
}

// A missing file, text that is not JSON, an array, a missing field, a field of the wrong type and
// a directory all give status 3, which keeps vectors that could not be used apart from a check
// that failed.
TEST_F(PairingSelftest, UnreadableVectorsAreNotMeasured) {
    auto missingKey = goodVectors();
    missingKey.erase("record");
    auto wrongType = goodVectors();
    wrongType["token"] = 7;
    auto wrongV1Token = goodVectors();
    // The field may be absent, but when present it has to be a string.
    wrongV1Token["v1_token"] = nullptr;
    const std::string paths[] = {
        (dir / "absent.json").string(),
        "",
        write("{not json"),
        write("[1,2]"),
        write(missingKey.dump()),
        write(wrongType.dump()),
        write(wrongV1Token.dump()),
        dir.string(),
    };
    for (const auto &path : paths) {
        auto [status, out] = run(path);
        EXPECT_EQ(status, 3) << path;
        // The path is printed as given, even when it is empty, and no check line comes before the
        // message.
        EXPECT_EQ(out, "NOT MEASURED: cannot read the vectors at " + path + "\n");
    }
}

TEST_F(PairingSelftest, ACodeWithoutKeysStopsAtOnce) {
    auto vectors = goodVectors();
    // A good version 1 code of eight characters, which has a library id but no key set. With
    // nothing to compare, the command prints this one line, without the other checks or a closing
    // count.
    vectors["code"] = "abcd-ef23";
    auto [status, out] = run(write(vectors.dump()));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "FAIL  the vector code does not read as v2\n");
}
