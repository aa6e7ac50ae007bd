// The reconnect page's model: sequential reads of the rows, the fix of one
// row, and the line under each row's title.
#include "app/reconnect/VKReconnectModel.h"

#include "app/reconnect/VKReconnectWizard.h"

#include <memory>

namespace {

constexpr const char *kReconnectTappedEvent = "reconnect_item_tapped";
constexpr const char *kReconnectFixedEvent = "reconnect_item_fixed";
constexpr const char *kReconnectCheckingText = "Checking\u2026";
constexpr const char *kReconnectPreviouslyText = "Previously ";
constexpr const char *kReconnectOptionalText = "Optional";
constexpr const char *kReconnectReadyText = "Ready to set up on this computer";

// The text with its first character lower-cased: ASCII letters and the
// upper-case letters of Latin-1 (two bytes in UTF-8); anything else stays.
std::string reconnectLowerFirst(std::string text) {
    if (text.empty())
        return text;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 'A' && first <= 'Z') {
        text[0] = static_cast<char>(first - 'A' + 'a');
    } else if (first == 0xC3 && text.size() >= 2) {
        const auto second = static_cast<unsigned char>(text[1]);
        if (second >= 0x80 && second <= 0x9E && second != 0x97)
            text[1] = static_cast<char>(second + 0x20);
    }
    return text;
}

// Keeps a continuation from running a second time when a row's check or fix
// calls back twice.
template <typename Fn> auto reconnectOnce(Fn fn) {
    return [fn = std::move(fn), called = std::make_shared<bool>(false)](auto &&...args) mutable {
        if (*called)
            return;
        *called = true;
        fn(std::forward<decltype(args)>(args)...);
    };
}

} // namespace

VKReconnectModel::VKReconnectModel(VKReconnectProduct product, std::vector<VKReconnectItem> items,
                                   std::optional<std::string> movedFrom,
                                   std::map<std::string, std::string> lastConnected)
    : items_(std::move(items)), product_(std::move(product)), movedFrom_(std::move(movedFrom)),
      lastConnected_(std::move(lastConnected)) {
    for (const auto &item : items_)
        statuses_[item.id] = VKReconnectStatus::checking();
}

bool VKReconnectModel::allConnected() const {
    for (const auto &item : items_) {
        if (item.isOptional)
            continue;
        const auto it = statuses_.find(item.id);
        if (it == statuses_.end() || !it->second.isConnected())
            return false;
    }
    return true;
}

void VKReconnectModel::refresh(std::function<void()> done) {
    // A model owned by a shared pointer may go away while a row's check is out;
    // the read then stops without touching it. A model not owned that way is
    // kept alive by its caller for the whole read.
    const std::weak_ptr<VKReconnectModel> weak = weak_from_this();
    const bool owned = !weak.expired();

    struct Pass {
        std::function<void(size_t)> step;
        std::function<void()> done;
    };
    auto pass = std::make_shared<Pass>();
    pass->done = std::move(done);
    const std::weak_ptr<Pass> weakPass = pass;
    pass->step = [this, weak, owned, weakPass](size_t index) {
        const auto current = weakPass.lock();
        if (!current)
            return;
        std::shared_ptr<VKReconnectModel> keep;
        if (owned) {
            keep = weak.lock();
            if (!keep)
                return;
        }
        while (index < items_.size() &&
               (acting_.count(items_[index].id) != 0 || !items_[index].check))
            ++index;
        if (index >= items_.size()) {
            if (current->done)
                current->done();
            return;
        }
        const std::string id = items_[index].id;
        const auto check = items_[index].check;
        keep.reset();
        // The continuation holds the pass (not the model) until it runs.
        check(reconnectOnce([this, weak, owned, current, id, index](VKReconnectStatus status) {
            std::shared_ptr<VKReconnectModel> alive;
            if (owned) {
                alive = weak.lock();
                if (!alive)
                    return;
            }
            // A fix that began while this row was being read owns its status.
            if (acting_.count(id) == 0) {
                if (status.isConnected() && status.text)
                    lastConnected_[id] = *status.text;
                const auto it = statuses_.find(id);
                if (it == statuses_.end() || !(it->second == status)) {
                    statuses_[id] = std::move(status);
                    changed();
                }
            }
            current->step(index + 1);
        }));
    };
    pass->step(0);
}

void VKReconnectModel::run(const VKReconnectItem &item, std::function<void()> done) {
    const std::weak_ptr<VKReconnectModel> weak = weak_from_this();
    const bool owned = !weak.expired();
    const std::string id = item.id;
    const auto action = item.action;

    acting_.insert(id);
    changed();
    VKReconnectWizard::send(kReconnectTappedEvent);

    auto afterAction = reconnectOnce([this, weak, owned, id, done = std::move(done)]() mutable {
        std::shared_ptr<VKReconnectModel> alive;
        if (owned) {
            alive = weak.lock();
            if (!alive)
                return;
        }
        acting_.erase(id);
        changed();
        refresh([this, weak, owned, id, done = std::move(done)] {
            std::shared_ptr<VKReconnectModel> stillAlive;
            if (owned) {
                stillAlive = weak.lock();
                if (!stillAlive)
                    return;
            }
            const auto it = statuses_.find(id);
            if (it != statuses_.end() && it->second.isConnected())
                VKReconnectWizard::send(kReconnectFixedEvent);
            if (done)
                done();
        });
    });
    if (action)
        action(std::move(afterAction));
    else
        afterAction();
}

std::string VKReconnectModel::subtitle(const VKReconnectItem &item) const {
    const auto it = statuses_.find(item.id);
    if (it == statuses_.end())
        return kReconnectCheckingText;
    const VKReconnectStatus &status = it->second;
    switch (status.kind) {
    case VKReconnectStatus::Kind::checking:
        return kReconnectCheckingText;
    case VKReconnectStatus::Kind::connected:
        return status.text.value_or("");
    case VKReconnectStatus::Kind::needsAction:
        break;
    }
    if (status.text)
        return *status.text;
    if (const auto label = lastConnected_.find(item.id); label != lastConnected_.end())
        return kReconnectPreviouslyText + reconnectLowerFirst(label->second);
    return item.isOptional ? kReconnectOptionalText : kReconnectReadyText;
}

VKReconnectModel::ObserverToken VKReconnectModel::observe(std::function<void()> changed) {
    const ObserverToken token = nextToken_++;
    observers_[token] = std::move(changed);
    return token;
}

void VKReconnectModel::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

void VKReconnectModel::changed() {
    // A copy: an observer may add or remove observers while it runs.
    const auto observers = observers_;
    for (const auto &[token, observer] : observers) {
        if (observer && observers_.count(token) != 0)
            observer();
    }
}
