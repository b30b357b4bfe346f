// bridge-filter: replaces the selection of the field the user is typing in
// with what a command makes of it.
//
//   bridge-filter [--bridge PROGRAM [ARGUMENT...]] -- COMMAND [ARGUMENT...]
//
// It starts the bridge (a11y-bridge unless --bridge names another) in line
// mode, captures the focused field with its selected text, runs COMMAND with
// that text on its standard input, and delivers the command's standard output
// in place of the selection; the bridge puts the user's clipboard back. With
// nothing selected the command gets empty input and its output is inserted at
// the caret. A refused delivery puts the result on the clipboard instead.
// Messages go to standard error and, where notify-send is installed, to a
// desktop notification. The exit status says what happened (see `Status`).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#ifndef BRIDGE_VERSION
#define BRIDGE_VERSION "unknown"
#endif

namespace {

using nlohmann::json;

enum Status : int {
    replaced = 0,         // the result took the selection's place
    commandFailed = 1,    // the command failed or wrote no text; nothing changed
    usageError = 2,       // the command line is wrong; nothing ran
    nothingCaptured = 3,  // no field, or its selection could not be read; the command did not run
    onClipboard = 4,      // the delivery was refused; the result is on the clipboard
    onOutput = 5,         // refused and not copied, or the bridge went away after the command: the result is on standard output
    bridgeFailed = 6,     // the bridge could not be started, or stopped answering before the command ran
};

constexpr const char* usage =
    "usage: bridge-filter [--bridge PROGRAM [ARGUMENT...]] -- COMMAND [ARGUMENT...]\n"
    "Replaces the selection of the focused field with COMMAND's output for it.\n"
    "Exit status: 0 replaced, 1 the command failed or wrote more than 10485760 bytes\n"
    "or no text (nothing changed), 2 usage,\n"
    "3 no field or selection to work on, 4 refused (the result is on the clipboard),\n"
    "5 refused and not copied (the result is on standard output), 6 the bridge failed.\n";

// The most output of the command that is taken: the bridge leaves alone a
// clipboard larger than this (it could not put it back), so a result larger
// than this could be neither saved around a paste nor copied safely.
constexpr std::size_t outputByteLimit = 10'485'760;

// The launcher's status when no bridge can serve the session (it has said why).
constexpr int bridgeCannotServe = 69;

struct CommandLine {
    std::vector<std::string> bridge{"a11y-bridge"};
    std::vector<std::string> command;
};

// Everything after the first "--" is the command; before it only --bridge and
// its program may stand.
std::optional<CommandLine> readCommandLine(int argc, char** argv) {
    CommandLine line;
    int index = 1;
    std::vector<std::string> before;
    for (; index < argc && std::string_view(argv[index]) != "--"; ++index) before.emplace_back(argv[index]);
    if (index >= argc || index + 1 >= argc) return std::nullopt;
    if (!before.empty()) {
        if (before.front() != "--bridge" || before.size() < 2) return std::nullopt;
        line.bridge.assign(before.begin() + 1, before.end());
    }
    line.command.assign(argv + index + 1, argv + argc);
    return line;
}

// The program `name` as execvp would find it on PATH, when it is there.
std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::vector<char*> argumentVector(const std::vector<std::string>& texts) {
    std::vector<char*> argv;
    for (const std::string& text : texts) argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Waits for our child `pid`; its exit status, or nothing after a signal.
std::optional<int> waitFor(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(raw)) return std::nullopt;
    return WEXITSTATUS(raw);
}

// Tells the user: standard error always, a desktop notification where one can
// be shown. A notifier that does not return soon is left to itself.
void tell(const std::string& summary, const std::string& body) {
    std::cerr << "bridge-filter: " << summary << (body.empty() ? "" : ": ") << body << "\n";
    const std::optional<std::string> notifier = onPath("notify-send");
    if (!notifier) return;
    const std::vector<std::string> command{*notifier, "--app-name=bridge-filter", summary, body};
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(nothing, 0);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        ::execv(command[0].c_str(), argumentVector(command).data());
        ::_exit(127);
    }
    if (child < 0) return;
    for (int tries = 0; tries < 100; ++tries) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

// The bridge in line mode: one request line out, one answer line back.
struct Bridge {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;

    bool start(const std::vector<std::string>& program) {
        std::vector<std::string> command = program;
        command.emplace_back("--daemon");
        int toBridge[2];
        int fromBridge[2];
        if (::pipe2(toBridge, O_CLOEXEC) != 0 || ::pipe2(fromBridge, O_CLOEXEC) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toBridge[0], 0);
            ::dup2(fromBridge[1], 1);
            ::execvp(command[0].c_str(), argumentVector(command).data());
            std::cerr << "bridge-filter: cannot start " << command[0] << ": " << std::strerror(errno) << "\n";
            ::_exit(127);
        }
        ::close(toBridge[0]);
        ::close(fromBridge[1]);
        input = toBridge[1];
        output = fromBridge[0];
        return pid > 0;
    }

    // The answer to `request`; nothing when the bridge has gone or answered no JSON object.
    std::optional<json> ask(const json& request) {
        std::string line = request.dump() + "\n";
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t written = ::write(input, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return std::nullopt;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        std::size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            char chunk[4096];
            const ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        json answer = json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (!answer.is_object()) return std::nullopt;
        return answer;
    }

    // Ends its input, which ends the bridge; its exit status, when it exited.
    std::optional<int> finish() {
        if (pid <= 0) return std::nullopt;
        ::close(input);
        ::close(output);
        const std::optional<int> status = waitFor(pid);
        pid = -1;
        return status;
    }
};

// What a command made of the text: its standard output and how it ended.
struct Run {
    bool started = false;
    bool tooLong = false;       // it wrote more than outputByteLimit bytes and was stopped
    std::optional<int> status;  // nothing when a signal ended it
    std::string output;
};

// Runs `command` (found on PATH, its arguments as given: no shell reads them)
// with `text` on its standard input. Its errors are ours.
Run runCommand(const std::vector<std::string>& command, const std::string& text) {
    Run run;
    int toCommand[2];
    int fromCommand[2];
    int execFailed[2];
    if (::pipe2(toCommand, O_CLOEXEC) != 0 || ::pipe2(fromCommand, O_CLOEXEC) != 0 ||
        ::pipe2(execFailed, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toCommand[0], 0);
        ::dup2(fromCommand[1], 1);
        std::signal(SIGPIPE, SIG_DFL);
        ::execvp(command[0].c_str(), argumentVector(command).data());
        const int error = errno;
        (void)!::write(execFailed[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(toCommand[0]);
    ::close(fromCommand[1]);
    ::close(execFailed[1]);
    if (child < 0) return run;
    int error = 0;
    const bool couldNotStart = ::read(execFailed[0], &error, sizeof error) == sizeof error;
    ::close(execFailed[0]);
    if (couldNotStart) {
        std::cerr << "bridge-filter: cannot run " << command[0] << ": " << std::strerror(error) << "\n";
        ::close(toCommand[1]);
        ::close(fromCommand[0]);
        waitFor(child);
        return run;
    }
    run.started = true;

    // Written and read at once: a command may answer before it has read everything.
    int writing = toCommand[1];
    int reading = fromCommand[0];
    ::fcntl(writing, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    if (text.empty()) {
        ::close(writing);
        writing = -1;
    }
    while (writing >= 0 || reading >= 0) {
        pollfd waiting[2];
        nfds_t count = 0;
        if (writing >= 0) waiting[count++] = {writing, POLLOUT, 0};
        if (reading >= 0) waiting[count++] = {reading, POLLIN, 0};
        if (::poll(waiting, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (waiting[index].revents == 0) continue;
            if (waiting[index].fd == writing) {
                const ssize_t written = ::write(writing, text.data() + sent, text.size() - sent);
                if (written > 0) sent += static_cast<std::size_t>(written);
                // A command that stops reading has taken what it wanted.
                if ((written < 0 && errno != EAGAIN && errno != EINTR) || sent == text.size()) {
                    ::close(writing);
                    writing = -1;
                }
                continue;
            }
            char chunk[65536];
            const ssize_t got = ::read(reading, chunk, sizeof chunk);
            if (got > 0 && run.output.size() + static_cast<std::size_t>(got) > outputByteLimit) {
                // An endless command is stopped here, not left to fill memory.
                run.tooLong = true;
                run.output.clear();
                ::kill(child, SIGKILL);
                ::close(reading);
                reading = -1;
                if (writing >= 0) ::close(writing);
                writing = -1;
            } else if (got > 0) {
                run.output.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(reading);
                reading = -1;
            }
        }
    }
    if (writing >= 0) ::close(writing);
    if (reading >= 0) ::close(reading);
    run.status = waitFor(child);
    return run;
}

// Why a capture found nothing to work on, for the user.
std::string noTargetReason(const json& target) {
    const std::string reason = target.value("capture_reason", "");
    if (target.empty()) return "no application is in front";
    if (reason == "accessibility_unavailable") return "the bridge cannot use the accessibility service";
    if (reason == "interaction_changed_during_initialization")
        return "the application changed while it was getting ready; try again";
    return "no input field has the focus";
}

// The text the command gets: the selection, or nothing when only the caret is
// there; nothing at all when a selection exists that could not be read, since
// pasting over it would lose it.
std::optional<std::string> selectedText(const json& target) {
    if (target.contains("selection") && target["selection"].is_string()) return target["selection"].get<std::string>();
    if (target.value("selection_error", false)) return std::nullopt;
    if (target.value("length", 0) > 0) return std::nullopt;
    return std::string();
}

// The command's output as the text to deliver: a line feed that the command
// added to a text that had none is dropped, so a one-line field stays one line.
std::string resultText(std::string output, const std::string& input) {
    const bool inputEnded = !input.empty() && input.back() == '\n';
    if (!inputEnded && !output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A request that holds `text`; nothing when it is not UTF-8 (JSON carries no other).
std::optional<json> requestWith(json request, const std::string& text) {
    request["text"] = text;
    try {
        (void)request.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return request;
}

int filter(const CommandLine& line) {
    Bridge bridge;
    if (!bridge.start(line.bridge)) {
        tell("the bridge could not be started", line.bridge.front());
        return bridgeFailed;
    }
    struct Finish {
        Bridge& bridge;
        ~Finish() { bridge.finish(); }
    } finish{bridge};

    const std::optional<json> target = bridge.ask({{"action", "target"}, {"selection", true}});
    if (!target) {
        if (bridge.finish() == bridgeCannotServe) {
            tell("nothing to work on", "no display or desktop session the bridge can serve");
            return nothingCaptured;
        }
        tell("the bridge did not answer", line.bridge.front());
        return bridgeFailed;
    }
    if (!target->contains("captureToken")) {
        tell("nothing to work on", noTargetReason(*target));
        return nothingCaptured;
    }
    const std::optional<std::string> input = selectedText(*target);
    if (!input) {
        tell("the selection could not be read", "nothing was changed");
        return nothingCaptured;
    }

    const Run run = runCommand(line.command, *input);
    if (!run.started) {
        tell("the command could not be run", line.command.front() + "; nothing was changed");
        return commandFailed;
    }
    if (run.tooLong) {
        tell("the command's output is too long",
             line.command.front() + ": more than " + std::to_string(outputByteLimit) + " bytes; nothing was changed");
        return commandFailed;
    }
    if (run.status != 0) {
        const std::string how =
            run.status ? "it failed with status " + std::to_string(*run.status) : std::string("it was killed");
        tell("the command did not succeed", line.command.front() + ": " + how + "; nothing was changed");
        return commandFailed;
    }
    const std::string result = resultText(run.output, *input);
    // A field takes no NUL character, and a refused delivery must not then
    // put one on the user's clipboard.
    if (result.find('\0') != std::string::npos) {
        tell("the command's output holds a NUL character", line.command.front() + "; nothing was changed");
        return commandFailed;
    }
    const std::optional<json> deliver = requestWith(
        {{"action", "deliver"}, {"return_to_target", true}, {"target", *target}}, result);
    if (!deliver) {
        tell("the command's output is not UTF-8 text", line.command.front() + "; nothing was changed");
        return commandFailed;
    }

    const std::optional<json> delivered = bridge.ask(*deliver);
    const bool sent = delivered && delivered->value("status", "") == "paste_sent";
    const bool notTaken = sent && delivered->value("text_not_fetched", false);
    if (sent && !notTaken) return replaced;

    // Refused, never taken by the application, or the bridge went away: the
    // result must not be lost.
    const std::string refusal = notTaken    ? std::string("the application never took the paste")
                                : delivered ? delivered->value("error", delivered->dump())
                                            : std::string("the bridge stopped answering");
    const std::optional<json> copy = requestWith({{"action", "copy"}}, result);
    const std::optional<json> copied = copy ? bridge.ask(*copy) : std::nullopt;
    if (copied && copied->value("status", "") == "copied") {
        tell("the result is on the clipboard", refusal);
        return onClipboard;
    }
    tell("the result could not be delivered or copied; it follows on standard output", refusal);
    std::cout << result << std::flush;
    return onOutput;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << usage;
        return replaced;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "bridge-filter " BRIDGE_VERSION "\n";
        return replaced;
    }
    const std::optional<CommandLine> line = readCommandLine(argc, argv);
    if (!line) {
        std::cerr << usage;
        return usageError;
    }
    // A bridge or command that goes away must fail our write, not end us.
    std::signal(SIGPIPE, SIG_IGN);
    return filter(*line);
}
