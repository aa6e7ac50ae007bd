#pragma once
// Writes small PDF files byte by byte for the reader's tests: objects at known
// offsets, classic tables, cross-reference and object streams, and the damage
// each test needs. Local to these tests.
#include "app/pdf/Flate.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PdfBytes {
public:
    explicit PdfBytes(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out(std::move(header)) {}

    std::string out;
    std::map<int64_t, int64_t> offsets;

    int64_t add(int64_t num, const std::string& body) {
        offsets[num] = int64_t(out.size());
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        return offsets[num];
    }
    int64_t addStream(int64_t num, const std::string& dictInner, const std::string& data) {
        return add(num, "<<" + dictInner + " /Length " + std::to_string(data.size()) +
                            ">>\nstream\n" + data + "\nendstream");
    }
    // Catalog 1, page tree 2, one page 3.
    void addPageTree() {
        add(1, "<</Type /Catalog /Pages 2 0 R>>");
        add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        add(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]>>");
    }

    // A classic table over `nums` (every object added so far when empty), then
    // "trailer" and the dictionary. Returns the table's offset.
    int64_t table(const std::string& trailerInner, std::vector<int64_t> nums = {},
                  std::map<int64_t, std::string> overrides = {}) {
        if (nums.empty()) {
            nums.push_back(0);
            for (auto& [n, off] : offsets) nums.push_back(n);
        }
        int64_t at = int64_t(out.size());
        out += "xref\n";
        for (size_t i = 0; i < nums.size();) {
            size_t j = i;
            while (j + 1 < nums.size() && nums[j + 1] == nums[j] + 1) ++j;
            out += std::to_string(nums[i]) + " " + std::to_string(j - i + 1) + "\n";
            for (size_t k = i; k <= j; ++k) {
                if (overrides.count(nums[k])) out += overrides[nums[k]];
                else if (nums[k] == 0 || !offsets.count(nums[k])) out += line(0, 65535, 'f');
                else out += line(offsets[nums[k]], 0, 'n');
            }
            i = j + 1;
        }
        out += "trailer\n<<" + trailerInner + ">>\n";
        return at;
    }
    static std::string line(int64_t off, int64_t gen, char type) {
        char buf[32];
        snprintf(buf, sizeof buf, "%010lld %05lld %c \n", (long long)off, (long long)gen, type);
        return buf;
    }

    struct Row {
        int64_t num, type, f2, f3;
    };
    // Rows for every object added so far (type 1) plus object 0 (free).
    std::vector<Row> rows() const {
        std::vector<Row> r{{0, 0, 0, 65535}};
        for (auto& [n, off] : offsets) r.push_back({n, 1, off, 0});
        return r;
    }
    // Packs rows with widths 1, 4, 2 (or `w`) into a compressed XRef stream
    // object `num`. The rows must be in the order the Index gives.
    static std::string xrefData(const std::vector<Row>& rows, std::vector<int> w = {1, 4, 2}) {
        std::string data;
        for (const Row& r : rows) {
            int64_t f[3] = {r.type, r.f2, r.f3};
            for (int k = 0; k < 3; ++k)
                for (int b = w[size_t(k)] - 1; b >= 0; --b) data += char((f[k] >> (8 * b)) & 0xFF);
        }
        return data;
    }
    int64_t addXRefStream(int64_t num, const std::vector<Row>& rows, const std::string& dictInner,
                          const std::string& w = "[1 4 2]") {
        std::string data = *Flate::deflate(xrefData(rows));
        return addStream(num, "/Type /XRef /W " + w + " /Filter /FlateDecode " + dictInner, data);
    }
    // An object stream `num` holding `members` (number, object text).
    int64_t addObjStm(int64_t num, const std::vector<std::pair<int64_t, std::string>>& members) {
        std::string head, body;
        for (auto& [n, text] : members) {
            head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
            body += text + "\n";
        }
        std::string data = *Flate::deflate(head + body);
        return addStream(num,
                         "/Type /ObjStm /Filter /FlateDecode /N " + std::to_string(members.size()) +
                             " /First " + std::to_string(head.size()),
                         data);
    }

    // A hybrid file: page 3 lives in object stream 4; the classic table marks
    // it free, as older readers expect, and its trailer's XRefStm names the
    // stream that says where it really is.
    static std::string hybrid(const std::string& pageExtra) {
        PdfBytes d;
        d.add(1, "<</Type /Catalog /Pages 2 0 R>>");
        d.add(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
        d.addObjStm(4, {{3, "<</Type /Page /Parent 2 0 R" + pageExtra + ">>"}});
        int64_t stmAt = int64_t(d.out.size());
        d.addXRefStream(5, {{3, 2, 4, 0}}, "/Size 6 /Index [3 1]");
        return d.finish(d.table("/Size 6 /Root 1 0 R /XRefStm " + std::to_string(stmAt),
                                {0, 1, 2, 3, 4}, {{3, line(0, 0, 'f')}}));
    }

    std::string finish(int64_t xrefAt) const {
        return out + "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    }
};
