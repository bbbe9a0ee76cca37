#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>

namespace {
constexpr int64_t kMaxSeconds = 1000000000;
constexpr int64_t kMaxPace = 1000000000;  // 1 GB/s keeps the pacing arithmetic in range

// Which modes take an option; --help and --version stand alone.
struct OptionRule {
    const char* name;
    bool takesValue;
    bool device;
    bool renderer;
};
constexpr OptionRule kRules[] = {
    {"--device", true, true, false},  {"--renderer", true, false, true}, {"--seconds", true, true, true},
    {"--port", true, true, true},     {"--bind", true, true, true},      {"--verbose", false, true, true},
    {"--type", true, true, false},    {"--udn", true, true, false},      {"--pace", true, false, true},
};

const OptionRule* FindRule(const std::string& name) {
    for (const OptionRule& rule : kRules)
        if (name == rule.name) return &rule;
    return nullptr;
}

// A whole decimal number in [low, high]: no sign, no blanks, nothing after it.
bool ReadNumber(const char* text, int64_t low, int64_t high, int64_t* out) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// Stores the value of one option that takes a number or a text.
bool Store(HostOptions* options, const std::string& name, const char* value, std::string* error) {
    int64_t number = 0;
    if (name == "--seconds") {
        if (!ReadNumber(value, 0, kMaxSeconds, &number))
            return Fail(error, "--seconds takes a whole number of seconds, not '" + std::string(value) + "'");
        options->seconds = static_cast<long>(number);
    } else if (name == "--port") {
        if (!ReadNumber(value, 0, 65535, &number))
            return Fail(error, "--port takes a port from 0 to 65535, not '" + std::string(value) + "'");
        options->port = static_cast<uint16_t>(number);
    } else if (name == "--pace") {
        if (!ReadNumber(value, 1, kMaxPace, &number))
            return Fail(error, "--pace takes bytes per second from 1 to 1000000000, not '" + std::string(value) + "'");
        options->pace = number;
    } else if (*value == '\0') {
        return Fail(error, name + " takes a value that is not empty");
    } else if (name == "--bind") {
        options->bind = value;
    } else if (name == "--type") {
        options->type = value;
    } else if (name == "--udn") {
        options->udn = value;
    } else {
        if (options->mode != HostOptions::Mode::Info) return Fail(error, "--device and --renderer are two modes; give one");
        options->folder = value;
        options->mode = name == "--device" ? HostOptions::Mode::Device : HostOptions::Mode::Renderer;
    }
    return true;
}
}  // namespace

bool HostOptions::Parse(int argc, char** argv, std::string* error) {
    const OptionRule* given[sizeof(kRules) / sizeof(kRules[0])] = {};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            mode = arg == "--version" ? Mode::Version : Mode::Help;
            return true;
        }
        const OptionRule* rule = FindRule(arg);
        if (!rule) return Fail(error, "unknown option '" + arg + "'");
        const size_t index = static_cast<size_t>(rule - kRules);
        if (given[index]) return Fail(error, arg + " is given twice");
        given[index] = rule;
        if (!rule->takesValue) {
            verbose = true;
            continue;
        }
        if (i + 1 >= argc) return Fail(error, arg + " needs a value");
        if (!Store(this, arg, argv[++i], error)) return false;
    }
    for (const OptionRule* rule : given) {
        if (!rule || (mode == Mode::Device && rule->device) || (mode == Mode::Renderer && rule->renderer)) continue;
        const char* what = rule->device && rule->renderer ? " needs --device or --renderer"
                           : rule->device                 ? " applies to --device only"
                                                          : " applies to --renderer only";
        return Fail(error, rule->name + std::string(what));
    }
    return true;
}

std::string HostOptions::HelpText() {
    return std::string(
               "usage: qv_host [--device FOLDER | --renderer FOLDER] [OPTIONS]\n"
               "\n"
               "Hosts the Quorvan UPnP/DLNA stack the way an application does: hands it counting\n"
               "memory functions, prepares it, prints its version, runs the mode, cleans up and\n"
               "prints the host blocks still allocated.\n"
               "\n"
               "Modes:\n"
               "  (none)             prepare the stack, print its version and clean up\n"
               "  --device FOLDER    a root device with an evented echo service; its description\n"
               "                     comes from FOLDER's templates, and FOLDER's other files are\n"
               "                     served (sample: tools/device)\n"
               "  --renderer FOLDER  a MediaRenderer with AVTransport, RenderingControl and\n"
               "                     ConnectionManager, its description and SCPDs from FOLDER\n"
               "                     (sample: tools/renderer); on Play it fetches the media URL\n"
               "                     over HTTP at a steady pace and discards the bytes\n"
               "\n"
               "Options of both modes:\n"
               "  --seconds N        stop after N seconds (default: run until SIGINT or SIGTERM)\n"
               "  --port P           the HTTP port (default: 0, any free port)\n"
               "  --bind ADDRESS     listen and advertise on ADDRESS only (default: every\n"
               "                     interface)\n"
               "  --verbose          log the stack's messages to standard error\n"
               "Options of --device:\n"
               "  --type URN         the device type (default: ") +
           kDefaultDeviceType +
           ")\n"
           "  --udn UUID         the device's UUID, without \"uuid:\" (default: a random one)\n"
           "Options of --renderer:\n"
           "  --pace BYTES       the bytes per second it reads of a media URL (default: " +
           std::to_string(CHostMediaFetch::kDefaultBytesPerSecond) +
           ")\n"
           "\n"
           "  --help, -h         print this text and exit\n"
           "  --version          print the stack's version and exit\n"
           "\n"
           "Exit status: 0 when done, 1 when the stack or the mode could not start, 2 for a\n"
           "wrong command line.\n";
}
