// lumacomb-bench: times whole stacking runs of the console program on
// generated night-sky frames, one run per mode, and reports the throughput
// in input megapixels per second and the peak resident memory of each run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/dispatch.h"
#include "support/diagnostics.h"
#include "support/numbers.h"
#include "tools/skygen.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

struct Settings {
    int frames = 10;
    int width = 6000;
    int height = 4000;
    std::string format = "jpg";
    // LUMACOMB_PROGRAM comes from the build; --program overrides it.
    std::string program = LUMACOMB_PROGRAM;
};

// ok becomes true only if the child was spawned, waited for and exited with status 0; peakKB is
// ru_maxrss of that child.
struct Measurement {
    bool ok = false;
    double seconds = 0;
    long peakKB = 0;
};

// Runs the program with its output discarded; wait4 reports the child's
// own peak resident set.
Measurement runOnce(const std::string& program, const std::vector<std::string>& arguments) {
    // The strings in words must outlive posix_spawn, since argv points into them; argv[0] is the
    // program path itself.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output (descriptor 1) is redirected to /dev/null in the child; standard error
    // still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Measurement measurement;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // posix_spawn does not search PATH, so the program must be given as a path.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return measurement;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 returns the rusage of this child alone, not of the benchmark process.
    if (::wait4(child, &status, 0, &usage) < 0) return measurement;
    // The time runs from before the spawn to after the child is reaped, so it includes process
    // start-up.
    measurement.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measurement.peakKB = usage.ru_maxrss;
    measurement.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measurement;
}

// Unlike a whole-number check, a fractional value in range passes and the cast truncates it:
// "10.7" gives 10.
bool readCount(const char* text, int low, int high, int& out) {
    std::size_t used = 0;
    const double value = parseDecimal(text, &used);
    if (used == 0 || used != std::strlen(text) || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        bool ok = true;
        if (option == "--frames") ok = readCount(value, 1, 1000, settings.frames);
        else if (option == "--width") ok = readCount(value, 8, 65535, settings.width);
        else if (option == "--height") ok = readCount(value, 8, 65535, settings.height);
        else if (option == "--format") settings.format = value;
        else if (option == "--program") settings.program = value;
        else {
            std::fprintf(stderr,
                         "Usage: lumacomb-bench [--frames N] [--width N] [--height N] [--format jpg|tif|bmp] "
                         "[--program PATH]\n");
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "lumacomb-bench: bad value for %s: %s\n", option.c_str(), value);
            return 2;
        }
        // Skips the value just consumed.
        ++i;
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "lumacomb-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, giving a fresh folder for
    // each run.
    if (!::mkdtemp(pattern.data())) {
        std::perror("lumacomb-bench: temporary folder");
        return 1;
    }
    const std::filesystem::path folder = pattern;

    SkyParameters sky;
    sky.width = settings.width;
    sky.height = settings.height;
    std::vector<std::string> frames;
    const auto generating = std::chrono::steady_clock::now();
    for (int i = 0; i < settings.frames; ++i) {
        StackImage image;
        const std::string name = (folder / ("frame_" + std::to_string(i + 1) + "." + settings.format)).string();
        // Each frame is rendered with its own index and saved, then its pixels are released, so
        // only one frame is held in memory at a time.
        if (renderSkyFrame(sky, i, image) != 0 || saveImage(image, name.c_str(), 96) != 0) return 1;
        image.releasePixels();
        frames.push_back(name);
    }
    const std::string dark = (folder / ("dark." + settings.format)).string();
    {
        StackImage image;
        if (renderDarkFrame(sky, image) != 0 || saveImage(image, dark.c_str(), 96) != 0) return 1;
        image.releasePixels();
    }
    // Megapixels per frame; throughput is this times the frame count over the run's seconds, e.g.
    // 24 MP x 10 frames / 12 s = 20 MP/s.
    const double megapixels = static_cast<double>(settings.width) * settings.height / 1e6;
    printText("%d frames of %d x %d (%.1f MP, %s) generated in %.1f s\n\n", settings.frames, settings.width,
                settings.height, megapixels, settings.format.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - generating).count());

    struct Mode {
        const char* name;
        std::vector<std::string> switches;
    };
    // "-s" and the dark frame's path form a single argument word.
    const std::vector<Mode> modes{{"Stack", {}},
                                  {"Average", {"-a"}},
                                  {"Stack/Average Mix (-d4)", {"-d4"}},
                                  {"Brighten", {"-b"}},
                                  {"Brighten + dark frame", {"-b", "-s" + dark}}};
    printText("%-26s %9s %12s %14s\n", "mode", "seconds", "input MP/s", "peak RSS MB");
    int failures = 0;
    for (const Mode& mode : modes) {
        std::vector<std::string> arguments = mode.switches;
        // Every mode writes the same output file in the temporary folder, overwriting the last.
        arguments.push_back("-o" + (folder / ("out." + settings.format)).string());
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        const Measurement m = runOnce(settings.program, arguments);
        if (!m.ok) {
            printText("%-26s failed\n", mode.name);
            ++failures;
            continue;
        }
        printText("%-26s %9.2f %12.1f %14.1f\n", mode.name, m.seconds, megapixels * settings.frames / m.seconds,
                    m.peakKB / 1024.0);
    }
    std::error_code error;
    // The error_code overload keeps a failed clean-up from throwing; the exit status reflects only
    // failed runs.
    std::filesystem::remove_all(folder, error);
    return failures == 0 ? 0 : 1;
}
