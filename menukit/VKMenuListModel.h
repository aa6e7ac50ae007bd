#pragma once
// The state of one kit list and everything it does with keys, the pointer
// and its search text; the view (ui/VKMenuList) draws it and forwards input.
// The list never closes itself: it reports a pick through onPick and a
// cancel through onCancel, and its host takes it down.
//
// VKMenuListCore is the face the view sees (no option type);
// VKMenuListModel<Value> holds the options. Main thread only.
#include "menukit/VKMenuRules.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One visible row as the view draws it.
struct VKMenuListRow {
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> header; // the group header due before this row
    bool disabled = false;
    bool selected = false;
    bool highlighted = false;
};

class VKMenuListCore {
public:
    enum class Key { down, up, home, end, pageDown, pageUp, returnKey, escape };
    enum class Focus { search, list };
    static constexpr int kPage = 8;

    virtual ~VKMenuListCore() = default;

    const std::string& label() const { return label_; }
    bool sheet() const { return sheet_; }
    int searchThreshold() const { return searchThreshold_; }
    const std::string& query() const { return query_; }
    const std::optional<std::string>& previewQuery() const { return previewQuery_; }
    const std::string& typeAhead() const { return typeAhead_; }

    // The search field shows when there are more options than the threshold
    // (every option counts, disabled and hidden ones too).
    virtual bool showsSearch() const = 0;
    virtual std::vector<VKMenuListRow> rows() const = 0;
    // Index among the visible rows of the drawn highlight, if any.
    virtual std::optional<size_t> highlightedRow() const = 0;
    // Whether anything is highlighted (drawn or not).
    virtual bool hasHighlight() const = 0;

    // Shown: the first highlight, and where keyboard focus goes.
    virtual Focus appear() = 0;
    // Keys on the list itself; returns whether the key is consumed.
    virtual bool handleKey(Key key) = 0;
    // Keys on the search field: Down, Up and Escape (consumed), and Return
    // (the field's submit).
    virtual bool handleSearchKey(Key key) = 0;
    // A typed key in the key-down phase: its text (first character used),
    // whether modifiers other than Shift and Caps Lock are held, and whether
    // the character is a letter or number. Returns whether it was consumed.
    virtual bool typeAheadKey(const std::string& text, bool otherModifiers, bool alphanumeric,
                              VKMenuRules::Time now) = 0;
    // The search text changed: the highlight goes to the first enabled match.
    virtual void setQuery(std::string query) = 0;
    // Pointer on a visible row.
    virtual void hoverRow(size_t row) = 0;
    virtual void clickRow(size_t row) = 0;

protected:
    std::string label_;
    bool sheet_ = false;
    int searchThreshold_ = 0;
    std::string query_;
    std::optional<std::string> previewQuery_;
    std::string typeAhead_;
    VKMenuRules::Time typeAheadAt_ = VKMenuRules::kDistantPast;
};

template <typename Value>
class VKMenuListModel final : public VKMenuListCore {
public:
    using Option = VKMenuOption<Value>;

    VKMenuListModel(std::vector<Option> options, std::optional<Value> selection, std::string label,
                    bool sheet, int searchThreshold, std::function<void(const Value&)> onPick,
                    std::function<void()> onCancel,
                    std::optional<std::string> previewQuery = std::nullopt,
                    std::optional<Value> previewHighlight = std::nullopt)
        : options_(std::move(options)), selection_(std::move(selection)),
          onPick_(std::move(onPick)), onCancel_(std::move(onCancel)),
          previewHighlight_(std::move(previewHighlight)) {
        label_ = std::move(label);
        sheet_ = sheet;
        searchThreshold_ = searchThreshold;
        previewQuery_ = std::move(previewQuery);
    }

    const std::vector<Option>& options() const { return options_; }
    const std::optional<Value>& selection() const { return selection_; }
    const std::optional<Value>& highlighted() const { return highlighted_; }

    bool showsSearch() const override { return long(options_.size()) > long(searchThreshold_); }

    std::vector<Option> visible() const {
        return VKMenuRules::visible(options_, previewQuery_ ? *previewQuery_ : query_);
    }
    std::vector<Option> pickable() const {
        std::vector<Option> out;
        for (auto& o : visible())
            if (!o.disabled) out.push_back(o);
        return out;
    }

    std::vector<VKMenuListRow> rows() const override {
        std::vector<VKMenuListRow> out;
        const auto vis = visible();
        const std::optional<Value>& drawn = previewHighlight_ ? previewHighlight_ : highlighted_;
        for (size_t i = 0; i < vis.size(); ++i) {
            const Option& o = vis[i];
            VKMenuListRow row{o.label, o.detail, std::nullopt, o.disabled,
                              selection_ && *selection_ == o.value, drawn && *drawn == o.value};
            if (o.group && (i == 0 || vis[i - 1].group != o.group)) row.header = o.group;
            out.push_back(std::move(row));
        }
        return out;
    }

    std::optional<size_t> highlightedRow() const override {
        const std::optional<Value>& drawn = previewHighlight_ ? previewHighlight_ : highlighted_;
        if (!drawn) return std::nullopt;
        const auto vis = visible();
        for (size_t i = 0; i < vis.size(); ++i)
            if (vis[i].value == *drawn) return i;
        return std::nullopt;
    }
    bool hasHighlight() const override { return highlighted_.has_value(); }

    Focus appear() override {
        highlighted_ = VKMenuRules::firstHighlight(visible(), selection_);
        return showsSearch() ? Focus::search : Focus::list;
    }

    // Moves the highlight `step` places over the pickable options, without
    // wrapping; from no highlight a step down starts before the first and a
    // step up after the last.
    void move(int step) {
        const auto values = pickable();
        const long n = long(values.size());
        if (n == 0) return;
        long c = step > 0 ? -1 : n;
        for (long i = 0; i < n; ++i)
            if (highlighted_ && values[size_t(i)].value == *highlighted_) c = i;
        highlighted_ = values[size_t(std::clamp(c + step, 0L, n - 1))].value;
    }

    // Picks the value when it is that of a pickable option.
    void activate(const std::optional<Value>& v) {
        if (!v) return;
        for (const auto& o : pickable())
            if (o.value == *v) {
                if (onPick_) onPick_(*v);
                return;
            }
    }

    bool handleKey(Key key) override {
        switch (key) {
        case Key::down: move(1); break;
        case Key::up: move(-1); break;
        case Key::pageDown: move(kPage); break;
        case Key::pageUp: move(-kPage); break;
        case Key::home:
        case Key::end: {
            const auto p = pickable();
            if (p.empty())
                highlighted_.reset();
            else
                highlighted_ = key == Key::home ? p.front().value : p.back().value;
            break;
        }
        case Key::returnKey: activate(std::optional<Value>(highlighted_)); break;
        case Key::escape:
            if (onCancel_) onCancel_();
            break;
        }
        return true;
    }

    bool handleSearchKey(Key key) override {
        switch (key) {
        case Key::down:
        case Key::up:
        case Key::escape:
        case Key::returnKey: return handleKey(key);
        default: return false;
        }
    }

    bool typeAheadKey(const std::string& text, bool otherModifiers, bool alphanumeric,
                      VKMenuRules::Time now) override {
        if (showsSearch() || otherModifiers || text.empty() || !alphanumeric) return false;
        typeAhead_ = VKMenuRules::typeAheadBuffer(typeAhead_, text, typeAheadAt_, now);
        typeAheadAt_ = now;
        if (auto v = VKMenuRules::typeAheadMatch(pickable(), typeAhead_, highlighted_))
            highlighted_ = std::move(v);
        return true;
    }

    void setQuery(std::string query) override {
        query_ = std::move(query);
        const auto p = pickable();
        if (p.empty())
            highlighted_.reset();
        else
            highlighted_ = p.front().value;
    }

    void hoverRow(size_t row) override {
        const auto vis = visible();
        if (row < vis.size() && !vis[row].disabled) highlighted_ = vis[row].value;
    }

    void clickRow(size_t row) override {
        const auto vis = visible();
        if (row < vis.size() && !vis[row].disabled && onPick_) onPick_(vis[row].value);
    }

private:
    std::vector<Option> options_;
    std::optional<Value> selection_;
    std::function<void(const Value&)> onPick_;
    std::function<void()> onCancel_;
    std::optional<Value> previewHighlight_;
    std::optional<Value> highlighted_;
};
