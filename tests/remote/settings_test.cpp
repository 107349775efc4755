// The remote settings of the environment: a value the tool cannot use is
// refused when a remote file is opened, with the variable's name, its value
// and the range it takes; nothing falls back to a default without a word.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "remote/remote.h"
#include "remote/settings.h"

using namespace resquery;

namespace {

// Takes the place of the process environment, so a case can set or drop a variable without
// touching the real one. Both tests share it, so each clears it before filling it.
std::map<std::string, std::string> settings;

// Answers as getenv does: null for an absent name, which is not the same as a variable set to an
// empty string. The pointer leads into the map's own string, so it holds only until that entry is
// changed or cleared.
const char* settings_env(const char* name) {
    auto found = settings.find(name);
    return found == settings.end() ? nullptr : found->second.c_str();
}

// Begins with the quote that closes the value: a case gives the text up to the value, as in "NAME
// is 'abc", and this gives the rest. The cases try both ends of the range, 0 and 86400, and their
// neighbours outside it, -1 and 86401.
const char timeout_range[] = "': it takes a whole number of seconds from 0 (no limit) to 86400";
const char connections_range[] = "': it takes a whole number of connections from 1 to 128";

struct settings_case {
    const char* timeout;      // null: unset
    const char* connections;  // null: unset
    std::string reason;       // empty: usable
};

}  // namespace

TEST(RemoteSettings, AValueThatCannotBeUsedIsRefusedWithItsNameValueAndRange) {
    const settings_case cases[] = {
        {nullptr, nullptr, ""},
        {"", "", ""},
        {"0", "1", ""},
        {"86400", "128", ""},
        {"+30", "007", ""},
        {"abc", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is 'abc") + timeout_range},
        {"86401", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is '86401") + timeout_range},
        {"-1", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is '-1") + timeout_range},
        {"1.5", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is '1.5") + timeout_range},
        {" 30", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is ' 30") + timeout_range},
        {"99999999999999999999", nullptr,
         std::string("RESQUERY_REMOTE_TIMEOUT is '99999999999999999999") + timeout_range},
        {"3\x1b", nullptr, std::string("RESQUERY_REMOTE_TIMEOUT is '3\\x1b") + timeout_range},
        {nullptr, "0", std::string("RESQUERY_REMOTE_CONNECTIONS is '0") + connections_range},
        {nullptr, "129", std::string("RESQUERY_REMOTE_CONNECTIONS is '129") + connections_range},
        {nullptr, "many", std::string("RESQUERY_REMOTE_CONNECTIONS is 'many") + connections_range},
        {"30", "0", std::string("RESQUERY_REMOTE_CONNECTIONS is '0") + connections_range},
    };
    for (const settings_case& c : cases) {
        settings.clear();
        if (c.timeout != nullptr) settings["RESQUERY_REMOTE_TIMEOUT"] = c.timeout;
        if (c.connections != nullptr) settings["RESQUERY_REMOTE_CONNECTIONS"] = c.connections;
        // A null pointer must not reach std::string, so an unset variable is shown as a word.
        SCOPED_TRACE(std::string(c.timeout ? c.timeout : "(unset)") + " " +
                     (c.connections ? c.connections : "(unset)"));
        // New for each case, so that an earlier message cannot pass for this one and a usable case
        // has to leave it empty.
        std::string reason;
        EXPECT_EQ(usable_remote_settings(settings_env, reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(RemoteSettings, TheOpenOfARemoteFileSaysWhy) {
#ifndef RESQUERY_HAVE_CURL
    GTEST_SKIP() << "this build has no HTTP client (libcurl)";
#else
    // Refused before any request: nothing listens on port 1.
    settings.clear();
    settings["RESQUERY_REMOTE_TIMEOUT"] = "abc";
    file_handle file;
    // The bad value arrives through the lookup passed in, and the refusal must carry the path as
    // given and the same text as the first test expects.
    status opened = open_result_file_with("http://127.0.0.1:1/f.h5", settings_env, file, nullptr);
    EXPECT_EQ(opened.code, status_code::remote_not_built);
    EXPECT_EQ(opened.path, "http://127.0.0.1:1/f.h5");
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(opened.detail, std::string("RESQUERY_REMOTE_TIMEOUT is 'abc") + timeout_range);
#endif
}
