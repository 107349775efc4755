// The documents against the programs: the man pages render cleanly, the
// README's example session is what the programs print, and the demo installs
// what its build needs and names the programs it runs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <dirent.h>

#include "test_support.h"

using testing_support::run_program;
using testing_support::run_result;

namespace {

const std::string source_dir = RESQUERY_SOURCE_DIR;

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> files_in(const std::string& dir, const std::string& ending) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return names;
}

bool have(const char* program) {
    return run_program("/bin/sh", {"-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

bool name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Upper-case names with an underscore (variables, fields): DOMAIN_ID,
// AWS_REGION... (runs of capitals, digits and underscores that start with a
// capital, hold an underscore, and neither start nor end with one).
std::set<std::string> names_in(const std::string& text) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < text.size();) {
        if (!name_byte(text[i]) || (i > 0 && (name_byte(text[i - 1]) || (text[i - 1] >= 'a' && text[i - 1] <= 'z')))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && name_byte(text[end])) ++end;
        std::string name = text.substr(i, end - i);
        bool lower_follows = end < text.size() && text[end] >= 'a' && text[end] <= 'z';
        if (!lower_follows && name[0] >= 'A' && name[0] <= 'Z' && name.back() != '_' &&
            name.find('_') != std::string::npos)
            names.insert(name);
        i = end;
    }
    return names;
}

// The words of `text` that start with `prefix`, with the letters and dashes
// after it.
std::vector<std::string> words_after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> words;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) ++end;
        words.push_back(text.substr(at, end - at));
    }
    return words;
}

// What the tool's sources and the README call things.
std::string vocabulary() {
    std::string all = testing_support::read_file(source_dir + "/README.md");
    for (const char* dir : {"/src/driver", "/src/remote", "/src/records", "/src/info", "/src/file_access",
                            "/src/batch", "/src/session", "/src/messages"})
        for (const std::string& f : files_in(source_dir + dir, ".cpp")) all += testing_support::read_file(f);
    return all;
}

}  // namespace

// groff -ww prints no warning, the source has no control character (a
// font escape typed as a form feed), and each upper-case name with an
// underscore in the rendered page is one the sources or the README use: a
// font letter left over from a broken escape (AWS_REGIONR) is none.
TEST(ManPages, RenderCleanly) {
    std::vector<std::string> pages = files_in(source_dir + "/docs", ".1");
    ASSERT_GE(pages.size(), 2u);
    const std::string words = vocabulary();
    const std::set<std::string> known = names_in(words);
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        std::string source = testing_support::read_file(page);
        for (std::size_t i = 0; i < source.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(source[i]);
            EXPECT_FALSE(c < 0x20 && c != '\n') << "control byte " << int(c) << " at " << i;
        }
        if (!have("groff")) continue;
        run_result warnings = run_program("/bin/sh", {"-c", "groff -ww -man -Tutf8 \"$0\" >/dev/null", page});
        EXPECT_EQ(warnings.status, 0);
        EXPECT_EQ(warnings.err, "");
        if (!have("man")) continue;
        run_result shown =
            run_program("/bin/sh", {"-c", "MANWIDTH=80 man -l \"$0\"", page});
        ASSERT_EQ(shown.status, 0) << shown.err;
        ASSERT_GT(shown.out.size(), 1000u);
        for (const std::string& name : names_in(shown.out)) {
            // An array member expanded into columns (GRID_1 ... GRID_5) is
            // known when its member is a field of a record (FIELD(record, GRID, ...)).
            std::string base = name;
            std::size_t digits = base.find_last_not_of("0123456789");
            if (digits != std::string::npos && digits + 1 < base.size() && base[digits] == '_')
                base.erase(digits);
            EXPECT_TRUE(known.count(name) == 1 ||
                        words.find(", " + base + ", ") != std::string::npos)
                << name;
        }
    }
    if (!have("groff")) GTEST_SKIP() << "groff is not installed: only the page sources were checked";
}

// The README's example session, run command by command with the built
// programs: every byte of it as shown, the prompt after the last included.
TEST(Readme, ExampleSessionIsWhatTheProgramsPrint) {
    const std::string readme = testing_support::read_file(source_dir + "/README.md");
    std::size_t at = readme.find("### Example session\n\n```\n");
    ASSERT_NE(at, std::string::npos);
    at = readme.find("```\n", at) + 4;
    const std::string shown = readme.substr(at, readme.find("\n```", at) - at);

    testing_support::temp_dir dir;
    const std::string path = dir_of(RESQUERY_BINARY) + ":" + dir_of(RESQUERY_MAKE_SAMPLE) + ":/usr/bin:/bin";
    std::string session;
    std::size_t commands = 0;
    for (const std::string& line : testing_support::split_lines(shown)) {
        std::size_t prompt = line.find("$ ");
        if (prompt == std::string::npos || line.size() == prompt + 2) continue;
        std::string command = line.substr(prompt + 2);
        run_result r = run_program("/bin/sh", {"-c", "cd \"$0\" && PATH=\"$1\" && " + command, dir.path, path}, true);
        session += "$ " + command + "\n" + r.out;
        ++commands;
    }
    EXPECT_EQ(commands, 3u);
    EXPECT_EQ(session + "$ ", shown);
}

// The demo's build has the tests off, so it installs the programs' packages
// only; and it names every program it runs.
TEST(Demo, InstallsWhatItsBuildNeedsAndNamesItsPrograms) {
    const std::string demo = testing_support::read_file(source_dir + "/scripts/demo.sh");
    ASSERT_NE(demo.find("-DRESQUERY_BUILD_TESTS=OFF"), std::string::npos);
    const std::string call = "install_packages \"${";
    std::size_t at = demo.find(call);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(demo.find(call, at + 1), std::string::npos);
    std::string list_name = demo.substr(at + call.size(), demo.find('[', at) - at - call.size());
    run_result packages = run_program(
        "/bin/bash", {"-c", "eval \"$(sed -n '/^[A-Z_]*PACKAGES=(/,/)$/p' \"$0\")\"; printf '%s\\n' \"${" +
                                list_name + "[@]}\"",
                      source_dir + "/scripts/setup.sh"});
    ASSERT_EQ(packages.status, 0) << packages.err;
    std::vector<std::string> list = testing_support::split_lines(packages.out);
    std::set<std::string> installed(list.begin(), list.end());
    for (const char* needed : {"cmake", "libhdf5-dev", "libcurl4-openssl-dev", "libdeflate-dev"})
        EXPECT_EQ(installed.count(needed), 1u) << needed;
    for (const char* test_only : {"libgtest-dev", "libssl-dev", "nginx-light", "groff-base", "valgrind"})
        EXPECT_EQ(installed.count(test_only), 0u) << test_only;

    // Every build-demo/PROGRAM it runs is named where it says which the
    // programs are.
    std::size_t intro = demo.find("The programs are in build-demo/");
    ASSERT_NE(intro, std::string::npos);
    std::string named = demo.substr(intro, demo.find("\n\n", intro) - intro);
    for (const std::string& program : words_after(demo, "build-demo/resquery"))
        EXPECT_NE(named.find(program), std::string::npos) << program;
}
