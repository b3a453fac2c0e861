// Runs a fuzz target without libFuzzer: first over every file of the corpus
// directories given on the command line, then over pseudo-random inputs from
// a fixed seed, half of them fresh bytes and half mutations of corpus files.
// The same seed gives the same inputs on every machine, so a failure found in
// CI replays anywhere. An invariant that breaks aborts the run and leaves the
// input in fuzz-failure.bin in the working directory; pass that file alone
// (with --runs 0) to replay it.
//
//   fuzz_hex <corpus-dir>... [--runs N] [--seed S]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

constexpr unsigned long kDefaultRuns = 4000;
constexpr unsigned long long kDefaultSeed = 0x514B52454144ULL;
constexpr size_t kMaxFreshSize = 600;
constexpr int kMaxMutations = 8;

bool readFile(const std::filesystem::path& path, Input& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The input being run, so that a failing one can be saved for replay.
const Input* current = nullptr;
constexpr char kFailureFile[] = "fuzz-failure.bin";

extern "C" void saveFailingInput(int signal) {
    // Only async-signal-safe calls here: the heap may be what broke.
    if (current != nullptr) {
        const int fd = ::open(kFailureFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, current->data(), current->size());
            (void)ignored;
            ::close(fd);
        }
        static const char kNote[] = "failing input saved as fuzz-failure.bin\n";
        ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
        (void)ignored;
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const Input& input) {
    current = &input;
    // An empty vector's data() may be null; the target gets a valid pointer.
    static const uint8_t kNothing = 0;
    LLVMFuzzerTestOneInput(input.empty() ? &kNothing : input.data(), input.size());
    current = nullptr;
}

// Small edits a coverage-blind fuzzer relies on: flip bits, replace bytes with
// boundary values, insert, erase, truncate, splice in another seed.
Input mutate(Input input, const std::vector<Input>& seeds, std::mt19937_64& rng) {
    static const uint8_t kBoundaries[] = {0x00, 0x01, 0x02, 0x03, 0x21, 0x3F, 0x40, 0x55,
                                          0x7F, 0x80, 0xA1, 0xAA, 0xBB, 0xF7, 0xFE, 0xFF};
    const int edits = 1 + static_cast<int>(rng() % kMaxMutations);
    for (int e = 0; e < edits; ++e) {
        const size_t at = input.empty() ? 0 : rng() % input.size();
        switch (rng() % 6) {
            case 0:
                if (!input.empty()) {
                    input[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                }
                break;
            case 1:
                if (!input.empty()) {
                    input[at] = kBoundaries[rng() % sizeof kBoundaries];
                }
                break;
            case 2:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!input.empty()) {
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 4:
                input.resize(at);
                break;
            default: {
                const Input& other = seeds[rng() % seeds.size()];
                const size_t from = other.empty() ? 0 : rng() % other.size();
                input.resize(at);
                input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.end());
                break;
            }
        }
    }
    return input;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s <corpus-dir-or-file>... [--runs N] [--seed S]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long runs = kDefaultRuns;
    unsigned long long seed = kDefaultSeed;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::strtoul(argv[++i], nullptr, 0);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (argv[i][0] == '-') {
            return usage(argv[0]);
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.empty()) {
        return usage(argv[0]);
    }
    std::signal(SIGABRT, saveFailingInput);
    std::signal(SIGSEGV, saveFailingInput);

    // Sorted, so that the mutations below pick the same seeds everywhere.
    std::vector<std::filesystem::path> files;
    for (const auto& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "%s: no such corpus\n", path.c_str());
            return 1;
        }
    }
    std::sort(files.begin(), files.end());

    std::vector<Input> seeds;
    for (const auto& file : files) {
        Input input;
        if (!readFile(file, input)) {
            std::fprintf(stderr, "%s: cannot read\n", file.c_str());
            return 1;
        }
        run(input);
        seeds.push_back(std::move(input));
    }
    // A corpus path that names nothing would otherwise pass without testing.
    if (seeds.empty()) {
        std::fprintf(stderr, "the corpus is empty\n");
        return 1;
    }

    std::mt19937_64 rng(seed);
    for (unsigned long i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            Input fresh(rng() % kMaxFreshSize);
            for (uint8_t& byte : fresh) {
                byte = static_cast<uint8_t>(rng());
            }
            run(fresh);
        } else {
            run(mutate(seeds[rng() % seeds.size()], seeds, rng));
        }
    }
    std::printf("%zu corpus inputs and %lu generated inputs passed\n", seeds.size(), runs);
    return 0;
}
