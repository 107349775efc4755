// The documents against the programs: the man pages render cleanly and
// every installed program has one that is installed with it, the README's
// example session is what the programs print, every relative link of the
// README and the guides leads somewhere, and the demo installs what its
// build needs and names the programs it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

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

// The README and the guides in docs/.
std::vector<std::string> documents() {
    std::vector<std::string> docs = files_in(source_dir + "/docs", ".md");
    std::sort(docs.begin(), docs.end());
    docs.insert(docs.begin(), source_dir + "/README.md");
    return docs;
}

// What the tool's sources, the README and the guides call things.
std::string vocabulary() {
    std::string all;
    for (const std::string& doc : documents()) all += testing_support::read_file(doc);
    for (const char* dir : {"/src/driver", "/src/remote", "/src/records", "/src/info", "/src/file_access",
                            "/src/batch", "/src/session", "/src/messages"})
        for (const std::string& f : files_in(source_dir + dir, ".cpp")) all += testing_support::read_file(f);
    return all;
}


bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lines of a Markdown text outside fenced code blocks, with inline code
// spans blanked out (a `](` in code is no link).
std::vector<std::string> prose_lines(const std::string& text) {
    std::vector<std::string> lines;
    bool fenced = false;
    for (std::string line : testing_support::split_lines(text)) {
        if (line.compare(0, 3, "```") == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            std::fill(line.begin() + static_cast<std::ptrdiff_t>(open),
                      line.begin() + static_cast<std::ptrdiff_t>(close) + 1, ' ');
            open = close + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

// The anchors of a Markdown file's headings, made as the web pages of the
// repository make them: lower case, only letters, digits, spaces, '-' and '_'
// kept, spaces turned into '-', a repeated heading numbered -1, -2...
std::set<std::string> anchors_of(const std::string& text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const std::string& line : prose_lines(text)) {
        std::size_t level = line.find_first_not_of('#');
        if (level == 0 || level == std::string::npos || line[level] != ' ') continue;
        std::string slug;
        for (char c : line.substr(level + 1)) {
            unsigned char u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || c == '-' || c == '_') slug += static_cast<char>(std::tolower(u));
            else if (c == ' ') slug += '-';
        }
        int n = seen[slug]++;
        anchors.insert(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
    return anchors;
}

// The targets of the inline links and images of a Markdown text, [text](target).
std::vector<std::string> link_targets(const std::string& text) {
    std::vector<std::string> targets;
    for (const std::string& line : prose_lines(text))
        for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
            std::size_t end = line.find(')', at + 2);
            if (end == std::string::npos) continue;
            targets.push_back(line.substr(at + 2, end - at - 2));
        }
    return targets;
}

}  // namespace

// groff -ww prints no warning, the source has no control character (a
// font escape typed as a form feed), and each upper-case name with an
// underscore in the rendered page is one the sources or the documents use: a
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

// Every relative link of the README and of the guides names a file or a
// folder of the repository, and a heading of the file it names (or of its
// own file) when it has a '#' part; links to web addresses are not followed.
TEST(Documents, EveryRelativeLinkResolves) {
    std::size_t relative = 0;
    for (const std::string& doc : documents()) {
        SCOPED_TRACE(doc);
        const std::string text = testing_support::read_file(doc);
        for (const std::string& target : link_targets(text)) {
            if (target.find("://") != std::string::npos || target.compare(0, 7, "mailto:") == 0) continue;
            ++relative;
            std::size_t hash = target.find('#');
            std::string file = target.substr(0, hash);
            std::string path = file.empty() ? doc : dir_of(doc) + "/" + file;
            EXPECT_TRUE(is_file(path) || is_dir(path)) << target;
            if (hash == std::string::npos) continue;
            ASSERT_TRUE(is_file(path)) << target;
            EXPECT_EQ(anchors_of(testing_support::read_file(path)).count(target.substr(hash + 1)), 1u)
                << target;
        }
    }
    // The README links to the guides and the guides to each other.
    EXPECT_GE(relative, 50u);
}

// The README links to every guide in docs/.
TEST(Documents, TheReadmeLinksEveryGuide) {
    std::set<std::string> linked;
    for (const std::string& target : link_targets(testing_support::read_file(source_dir + "/README.md")))
        linked.insert(target.substr(0, target.find('#')));
    std::vector<std::string> guides = files_in(source_dir + "/docs", ".md");
    EXPECT_GE(guides.size(), 4u);
    for (const std::string& guide : guides)
        EXPECT_EQ(linked.count("docs/" + guide.substr(guide.rfind('/') + 1)), 1u) << guide;
}

// `cmake --install` of this build, into a folder of its own (DESTDIR, so that
// nothing lands outside it): every program it installs has its man page
// installed beside it in man1, gzipped with no name or time stamp in the
// header (the same page gives the same bytes), the page of docs/ of the same
// name once unpacked; no page is installed for a program that is not, and
// none uncompressed.
TEST(ManPages, EveryInstalledProgramHasItsPageInstalled) {
    if (!have("cmake")) GTEST_SKIP() << "cmake is not on the PATH";
    const std::string build_dir = dir_of(RESQUERY_BINARY);
    ASSERT_TRUE(is_file(build_dir + "/cmake_install.cmake")) << build_dir;
    testing_support::temp_dir dest;
    run_result installed = run_program(
        "/bin/sh", {"-c", "DESTDIR=\"$1\" cmake --install \"$0\" --prefix /p >/dev/null", build_dir, dest.path});
    ASSERT_EQ(installed.status, 0) << installed.err;

    std::set<std::string> programs, pages;
    for (const std::string& p : files_in(dest.path + "/p/bin", "")) programs.insert(p.substr(p.rfind('/') + 1));
    EXPECT_EQ(files_in(dest.path + "/p/share/man/man1", ".1"), std::vector<std::string>());
    for (const std::string& p : files_in(dest.path + "/p/share/man/man1", ".1.gz")) {
        std::string name = p.substr(p.rfind('/') + 1);
        name.erase(name.size() - 3);
        pages.insert(name.substr(0, name.size() - 2));
        const std::string packed = testing_support::read_file(p);
        ASSERT_GE(packed.size(), 10u) << name;
        // Flags (no FNAME, 0x08) and the four bytes of the modification time.
        EXPECT_EQ(packed[3] & 0x08, 0) << name;
        EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0')) << name;
        run_result unpacked = run_program("/bin/sh", {"-c", "gzip -dc \"$0\"", p});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(unpacked.out, testing_support::read_file(source_dir + "/docs/" + name)) << name;
    }
    programs.erase(".");
    programs.erase("..");
    EXPECT_GE(programs.size(), 6u);
    EXPECT_EQ(pages, programs);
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

// The other sessions of the README's tour (resquery-batch, resquery-info),
// each block run command by command with bash in a folder holding the
// sample file: every byte as shown.
TEST(Readme, TourSessionsAreWhatTheProgramsPrint) {
    const std::string readme = testing_support::read_file(source_dir + "/README.md");
    testing_support::temp_dir dir;
    const std::string path = dir_of(RESQUERY_BINARY) + ":" + dir_of(RESQUERY_MAKE_SAMPLE) + ":" +
                             dir_of(RESQUERY_INFO_BINARY) + ":" + dir_of(RESQUERY_BATCH_BINARY) + ":/usr/bin:/bin";
    ASSERT_EQ(run_program(RESQUERY_MAKE_SAMPLE, {dir.file("sample.h5")}).status, 0);
    std::size_t blocks = 0;
    for (std::size_t at = readme.find("\n```\n$ "); at != std::string::npos; at = readme.find("\n```\n$ ", at + 1)) {
        std::size_t begin = at + 5;
        std::size_t end = readme.find("\n```", begin);
        ASSERT_NE(end, std::string::npos);
        const std::string shown = readme.substr(begin, end + 1 - begin);
        if (shown.find("$ resquery-make-sample") != std::string::npos) continue;  // the example session
        std::string session;
        for (const std::string& line : testing_support::split_lines(shown)) {
            if (line.compare(0, 2, "$ ") != 0) continue;
            const std::string command = line.substr(2);
            run_result r =
                run_program("/bin/bash", {"-c", "cd \"$0\" && PATH=\"$1\" && " + command, dir.path, path}, true);
            session += line + "\n" + r.out;
        }
        EXPECT_EQ(session, shown);
        ++blocks;
    }
    EXPECT_EQ(blocks, 3u);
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
