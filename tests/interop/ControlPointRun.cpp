/*
 * Runs the host program's control point as child processes and turns its tab-separated output into
 * CpObject values. BrowseTree walks a server level by level: it starts a batch of browses, waits
 * for their closing lines, parses each output with ReadObjects and queues the new containers for
 * the next level. TitlesOf and ObjectsOf then pick from the result. Nothing is kept between calls.
 */
#include "interop/ControlPointRun.h"

#include <chrono>
#include <memory>
#include <sstream>

#include "support/PeerProcess.h"

namespace {
constexpr int kBrowseMs = 30000;
constexpr size_t kAtOnce = 8;  // browses running together
// Checked only between levels, so a level once begun is finished: after 490 browses, a level of
// 100 still runs and makes 590.
constexpr size_t kMaxContainers = 500;
const char kLastLine[] = "host blocks still allocated: ";

// Empty fields are kept and the result has at least one element, even for an empty line, so
// callers may read the first field unchecked.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<std::string> Command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QV_HOST_PROGRAM, "--cp"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The count must stand directly before the closing line; the second form is for a count of one.
bool EndsWithCount(const std::string& output) {
    return output.find(" objects\nhost blocks") != std::string::npos ||
           output.find(" object\nhost blocks") != std::string::npos;
}
}  // namespace

std::vector<std::string> LoggedTo(const std::string& log, const std::vector<std::string>& argv) {
    // The shell takes log as $0 and argv as $@, quoted so that arguments with spaces stay whole.
    // exec puts the program in the shell's place, under the same process id.
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

std::string RunControlPoint(const std::vector<std::string>& arguments, int timeoutMs) {
    PeerProcess point(Command(arguments), timeoutMs);
    return point.Finish();
}

std::vector<CpObject> ReadObjects(const std::string& output) {
    std::vector<CpObject> objects;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = Split(line);
        // The number of fields is part of the test, so a line with another layout is skipped, not
        // misread.
        if (f[0] == "container" && f.size() == 4) objects.push_back({f[0], f[1], f[2], f[3], "", "", ""});
        if (f[0] == "item" && f.size() == 6) objects.push_back({f[0], f[1], f[2], f[3], f[4], f[5], ""});
    }
    return objects;
}

std::map<std::string, CpObject> BrowseTree(const std::string& server, const std::vector<std::string>& extra,
                                           std::string* failed) {
    std::map<std::string, CpObject> tree;
    // "0" is the id of the root container in a ContentDirectory; the root itself is not added to
    // the tree by this.
    std::vector<std::string> level = {"0"};
    size_t browsed = 0;
    while (!level.empty() && browsed < kMaxContainers) {
        std::vector<std::string> next;
        for (size_t first = 0; first < level.size(); first += kAtOnce) {
            std::vector<std::unique_ptr<PeerProcess>> running;
            for (size_t i = first; i < level.size() && i < first + kAtOnce; ++i) {
                std::vector<std::string> arguments = {"browse", server, level[i]};
                arguments.insert(arguments.end(), extra.begin(), extra.end());
                running.push_back(std::make_unique<PeerProcess>(Command(arguments), kBrowseMs));
            }
            // Read side by side: each one's output must not wait for the others' ends.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrowseMs);
            for (bool all = false; !all && std::chrono::steady_clock::now() < until;) {
                all = true;
                // WaitFor stands before && so that each process is read in every round, even when
                // an earlier one is not done.
                for (const auto& process : running) all = process->WaitFor(kLastLine, 20) && all;
            }
            for (size_t i = 0; i < running.size(); ++i) {
                const std::string& output = running[i]->Finish();
                const std::string& parent = level[first + i];
                if (!EndsWithCount(output)) *failed += "browse " + parent + ":\n" + output + "\n";
                for (CpObject& object : ReadObjects(output)) {
                    object.parent = parent;
                    // Looked up before the insertion below, so a container listed in two places is
                    // browsed once; emplace keeps the first parent found.
                    if (object.kind == "container" && !tree.count(object.id)) next.push_back(object.id);
                    tree.emplace(object.id, object);
                }
            }
            browsed += running.size();
        }
        level = next;
    }
    return tree;
}

std::set<std::string> TitlesOf(const std::vector<CpObject>& objects, const std::string& classPrefix) {
    std::set<std::string> titles;
    // A plain prefix test: "object.item.audioItem" also takes "object.item.audioItem.musicTrack",
    // and an empty prefix takes all. Equal titles merge into one.
    for (const CpObject& object : objects)
        if (object.className.compare(0, classPrefix.size(), classPrefix) == 0) titles.insert(object.title);
    return titles;
}

std::vector<CpObject> ObjectsOf(const std::map<std::string, CpObject>& tree, const char* parent) {
    std::vector<CpObject> objects;
    // The order is that of the ids as strings, so "10" comes before "2", not the order the server
    // listed them in.
    for (const auto& entry : tree)
        if (!parent || entry.second.parent == parent) objects.push_back(entry.second);
    return objects;
}
