#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

// Whatever the message holds, the log gets one line: text from a page or a
// file cannot start a line that reads as another event.
TEST(SystemLog, EveryMessageIsWrittenAsOneLine) {
    SystemLog::setEcho(true);
    ::testing::internal::CaptureStderr();
    SystemLog::write("[qmr] token a\n[qmr] forged\r\nb\xE2\x80\xA8"
                     "c");
    SystemLog::write("plain");
    const std::string log = ::testing::internal::GetCapturedStderr();
    SystemLog::setEcho(false);
    EXPECT_EQ(log, "[qmr] token a [qmr] forged b c\nplain\n");
}
