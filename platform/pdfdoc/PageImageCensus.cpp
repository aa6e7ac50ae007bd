/*
 * Adds up the pixels that a page's images declare, without decoding any image XObject's data.
 * Census starts from the page's resources, then its content, then its annotations' appearances,
 * and recurses through whatever can hold further images. All branches share one running sum and
 * one set of visited objects: the sum stops the walk once it passes the limit, and the set ends
 * reference loops. Inline images have no object of their own, so content streams are decoded and
 * tokenised to find them. Errors are caught close to where they arise, so a damaged part costs
 * only its own share of the count.
 */
#include "platform/pdfdoc/PageImageCensus.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace platform::pdf {
namespace {

using QOH = QPDFObjectHandle;

// Bounds the recursion for long chains of distinct objects, and for direct objects, which
// firstVisit does not remember.
constexpr int kMaxDepth = 32;
// Content beyond this is not searched for inline images (a page's own content
// is rarely a tenth of it).
constexpr size_t kMaxContentBytes = size_t(64) << 20;

// Keeps the first kMaxContentBytes of what it is given and drops the rest.
class CappedText final : public Pipeline {
public:
    // The null next stage makes this the end of the pipeline: data is kept here and passed to
    // nobody.
    CappedText() : Pipeline("image census", nullptr) {}
    void write(unsigned char const* data, size_t len) override {
        // The inner minimum keeps the unsigned subtraction from wrapping; with the text full, room
        // is 0 and the write adds nothing.
        size_t room = kMaxContentBytes - std::min(kMaxContentBytes, text.size());
        text.append(reinterpret_cast<const char*>(data), std::min(len, room));
    }
    void finish() override {}
    std::string text;
};

bool named(QOH object, const char* key, const char* name) {
    // The type is tested first so that getName is asked only of a name.
    QOH value = object.getKey(key);
    return value.isName() && value.getName() == name;
}

double positive(QOH number) {
    // Anything but a positive number counts as 0, so a negative size cannot lower the sum and hide
    // other images.
    if (!number.isNumber()) return 0;
    double v = number.getNumericValue();
    return v > 0 ? v : 0;
}

// Holds the state of one walk over one page; a new count needs a new object, since the sum and the
// visited set are not reset.
class Census {
public:
    explicit Census(double limit) : limit_(limit) {}

    double pixels() const { return pixels_; }

    void page(QOH page) {
        QPDFPageObjectHelper helper(page);
        resources(helper.getAttribute("/Resources", false), 0);
        std::string content;
        // A page's content may be split over several streams that read as one, so they are joined
        // before the search. The line end keeps the last token of one from fusing with the first
        // of the next.
        for (QOH stream : helper.getPageContents()) content += decoded(stream) + "\n";
        inlineImages(content);
        QOH annots = page.getKey("/Annots");
        if (!annots.isArray()) return;
        for (QOH annot : annots.getArrayAsVector()) {
            if (over() || !annot.isDictionary()) continue;
            QOH ap = annot.getKey("/AP");
            if (!ap.isDictionary()) continue;
            // An appearance is either a stream or a dictionary of streams, one for each state; all
            // are counted, whichever is shown.
            for (const char* state : {"/N", "/R", "/D"}) {
                QOH look = ap.getKey(state);
                if (look.isStream()) xobject(look, 1);
                else if (look.isDictionary())
                    for (auto& [name, each] : look.ditems()) xobject(each, 1);
            }
        }
    }

private:
    // A sum equal to the limit is still within it.
    bool over() const { return pixels_ > limit_; }

    // False for an indirect object already seen, so nothing is counted or
    // walked twice and reference loops end.
    bool firstVisit(QOH object) {
        // Direct objects have no number to remember, so they always pass. This call also marks the
        // object, so ask it once per visit.
        return !object.isIndirect() || seen_.insert(object.getObjGen()).second;
    }

    // Doubles hold products beyond 32 bits, such as 100000 x 100000 = 10000000000.
    void count(double width, double height) { pixels_ += width * height; }

    // The caller has already marked the image as visited. A /Mask may also be an array of colours,
    // which has no pixels and is passed over by the stream test.
    void image(QOH dict, int depth) {
        count(positive(dict.getKey("/Width")), positive(dict.getKey("/Height")));
        for (const char* mask : {"/SMask", "/Mask"}) {
            QOH m = dict.getKey(mask);
            if (m.isStream() && depth < kMaxDepth && firstVisit(m)) image(m.getDict(), depth + 1);
        }
    }

    void xobject(QOH object, int depth) {
        // firstVisit stands last so that an object refused for another reason, such as depth, is
        // not marked and can still be counted by a shorter way.
        if (over() || depth > kMaxDepth || !object.isStream() || !firstVisit(object)) return;
        QOH dict = object.getDict();
        if (named(dict, "/Subtype", "/Image")) {
            image(dict, depth);
        } else if (named(dict, "/Subtype", "/Form")) {
            resources(dict.getKey("/Resources"), depth + 1);
            inlineImages(decoded(object));
        }
    }

    void resources(QOH res, int depth) {
        // Resources shared by several forms are walked once; a missing entry is no dictionary and
        // ends here.
        if (over() || depth > kMaxDepth || !res.isDictionary() || !firstVisit(res)) return;
        auto each = [&](const char* category, auto visit) {
            QOH group = res.getKey(category);
            if (!group.isDictionary()) return;
            for (auto& [name, item] : group.ditems()) {
                if (over()) return;
                // Caught for each entry, so that the loop goes on.
                try {
                    visit(item);
                } catch (const std::exception&) {
                    // A damaged entry hides nothing behind it: go on with the next.
                }
            }
        };
        each("/XObject", [&](QOH item) { xobject(item, depth + 1); });
        each("/Pattern", [&](QOH item) {
            // A tiling pattern is a stream with a content of its own.
            if (item.isStream() && firstVisit(item)) {
                resources(item.getDict().getKey("/Resources"), depth + 1);
                inlineImages(decoded(item));
            }
        });
        each("/Font", [&](QOH item) {
            if (item.isDictionary() && named(item, "/Subtype", "/Type3") && firstVisit(item)) {
                resources(item.getKey("/Resources"), depth + 1);
                QOH procs = item.getKey("/CharProcs");
                if (procs.isDictionary())
                    for (auto& [glyph, proc] : procs.ditems())
                        if (proc.isStream() && firstVisit(proc)) inlineImages(decoded(proc));
            }
        });
        each("/ExtGState", [&](QOH item) {
            if (!item.isDictionary()) return;
            QOH mask = item.getKey("/SMask");
            // The mask's /G is a form, so its images are found the way those of any other form
            // are.
            if (mask.isDictionary()) xobject(mask.getKey("/G"), depth + 1);
        });
    }

    static std::string decoded(QOH stream) {
        CappedText out;
        try {
            // Generalized decoding undoes general filters such as Flate but not image codecs such
            // as JPEG. If it throws midway, the text gathered so far is still returned and
            // searched.
            stream.pipeStreamData(&out, 0, qpdf_dl_generalized, true);
        } catch (const std::exception&) {
        }
        return std::move(out.text);
    }

    // Inline images: "BI", the image's dictionary, "ID", the data, "EI".
    void inlineImages(const std::string& content) {
        // A plain search first spares most content the slower tokenising; a chance "BI" inside a
        // longer word only costs time.
        if (over() || content.find("BI") == std::string::npos) return;
        auto input = std::make_shared<BufferInputSource>("content", content);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        bool inDictionary = false;
        std::string key;
        double width = 0, height = 0;
        while (!over()) {
            // The last argument lets bad tokens come back as tokens instead of throwing, so damage
            // does not end the search.
            QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
            auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof) break;
            if (type == QPDFTokenizer::tt_word) {
                if (token.getValue() == "BI") {
                    inDictionary = true;
                    width = height = 0;
                } else if (token.getValue() == "ID" && inDictionary) {
                    inDictionary = false;
                    // Counted at "ID", when the dictionary is complete: "BI /W 20 /H 10 ID" adds
                    // 200.
                    count(width, height);
                    char separator;
                    // One white-space byte parts "ID" from the data. It must be consumed before
                    // expectInlineImage, which makes the next token the raw data, so that its
                    // bytes are not read as operators.
                    input->read(&separator, 1);
                    tokenizer.expectInlineImage(input);
                    tokenizer.readToken(input, "content", true); // the data, up to "EI"
                }
                key.clear();
                continue;
            }
            if (!inDictionary) continue;
            if (type == QPDFTokenizer::tt_name) {
                key = token.getValue();
                continue;
            }
            if (type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real) {
                double value = std::max(0.0, std::strtod(token.getValue().c_str(), nullptr));
                if (key == "/W" || key == "/Width") width = value;
                if (key == "/H" || key == "/Height") height = value;
            }
            // A key serves only the token right after it, so numbers inside an array or after
            // another value cannot change the size.
            key.clear();
        }
    }

    double limit_;
    double pixels_ = 0;
    std::set<QPDFObjGen> seen_;
};

} // namespace

double declaredImagePixels(QPDFObjectHandle page, double limit) {
    Census census(limit);
    try {
        census.page(page);
    } catch (const std::exception&) {
        // What was read so far stands.
    }
    // May be above the limit by the last image's size, and is then no full total; compare it with
    // the limit only.
    return census.pixels();
}

} // namespace platform::pdf
