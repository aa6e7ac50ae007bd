#pragma once
// Notice posts over the D-Bus session bus, in either of two forms:
//  - a method call: the listener owns the bus name that is the channel
//    ("com.lumevaro.quillmar.notice") and answers the method "Post" of the
//    interface of the same name on the object "/com/lumevaro/quillmar/notice";
//  - a broadcast signal: interface the channel, member "Post", any object path.
// Either carries one argument, a dictionary of string keys to values of any
// type (a{sv}; a number 3 reads as "3"); a signal may also carry a{ss}. Any
// other argument list reads as no fields.
//
// Before a post is handed on, the bus is asked which user sent it
// (GetConnectionUnixUser). A method call keeps its sender on the bus until
// the answer, so this always works; a signal's sender may already have left
// (a one-shot poster), and then the user is unknown and the listener refuses
// the post. Posters should therefore call the method. Posts are handed on in
// the order they came, on the thread whose main context was current at
// subscribe() (the main thread).
#include "app/notices/NoticeWirePost.h"

#include <memory>
#include <string>

class VKNoticeDBusWire : public NoticeWireBus {
public:
    VKNoticeDBusWire();
    ~VKNoticeDBusWire() override;

    bool subscribe(const std::string& channel, std::function<void(const NoticeWirePost&)> onPost) override;
    void unsubscribe() override;

    static constexpr const char* member = "Post";
    // "/" and the channel with its dots turned into slashes.
    static std::string objectPath(const std::string& channel);

    struct Subscription;

private:
    std::shared_ptr<Subscription> live_;
};
