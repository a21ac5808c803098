// Runs a fuzz target without libFuzzer, so that the targets build and run
// with the regular tests: every seed once, then a fixed number of inputs
// made from the seeds by simple mutations, from a fixed random seed. The
// same arguments give the same inputs on every run.
//
//   <target> [-runs=N] [-seed=N] [-max_len=N] [file or folder]...
//
// An input that crashes the target is written to crash-<target>-<number>
// in the working folder, where the target built with libFuzzer (run.sh)
// or this driver can replay it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

// Defined by the sanitizers' run-times when linked in: they end the process
// with _exit rather than a signal. A UBSan run-time linked in statically
// keeps a callback of its own, apart from ASan's.
extern "C" void __sanitizer_set_death_callback(void (*callback)())
    __attribute__((weak));
extern "C" void __asan_set_death_callback(void (*callback)())
    __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, for the crash handler to save: set before each run.
// Only what a signal handler must touch is global.
const std::uint8_t* volatile crash_data = nullptr;
volatile std::size_t crash_size = 0;
char crash_path[256];

void SaveCrashingInput() {
  const int fd = open(crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    std::size_t done = 0;
    while (done < crash_size) {
      const ssize_t n = write(fd, crash_data + done, crash_size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  static const char kNote[] = "the crashing input is saved as ";
  [[maybe_unused]] ssize_t ignored = write(2, kNote, sizeof kNote - 1);
  ignored = write(2, crash_path, std::strlen(crash_path));
  ignored = write(2, "\n", 1);
}

void OnCrashSignal(int signal_number) {
  SaveCrashingInput();
  raise(signal_number);  // SA_RESETHAND: now the default action
}

void CatchCrashes() {
  for (const int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(SaveCrashingInput);
  }
  if (__asan_set_death_callback != nullptr) {
    __asan_set_death_callback(SaveCrashingInput);
  }
}

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // In [0, limit); 0 when limit is 0.
  std::size_t Below(std::size_t limit) {
    return limit == 0 ? 0 : static_cast<std::size_t>(Next() % limit);
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next()); }

 private:
  std::uint64_t state_;
};

// Bytes that parsers treat specially more often than others.
constexpr std::uint8_t kInterestingBytes[] = {0x00, 0x01, 0x07, 0x1B, 0x20,
                                              0x3B, 0x5B, 0x7F, 0x80, 0xFF};

void Mutate(Bytes& input, const std::vector<Bytes>& seeds, Random& random,
            std::size_t max_len) {
  const std::size_t where = random.Below(input.size() + 1);
  const auto at = input.begin() + static_cast<std::ptrdiff_t>(where);
  switch (random.Below(7)) {
    case 0:  // a new byte
      if (!input.empty()) input[random.Below(input.size())] = random.Byte();
      break;
    case 1:  // a bit flipped
      if (!input.empty()) {
        input[random.Below(input.size())] ^=
            static_cast<std::uint8_t>(1u << random.Below(8));
      }
      break;
    case 2:  // a byte inserted
      input.insert(at, random.Byte());
      break;
    case 3:  // a byte that matters inserted
      input.insert(
          at, kInterestingBytes[random.Below(std::size(kInterestingBytes))]);
      break;
    case 4: {  // a run erased
      const std::size_t count = 1 + random.Below(8);
      input.erase(at, input.begin() + static_cast<std::ptrdiff_t>(std::min(
                                          input.size(), where + count)));
      break;
    }
    case 5: {  // a run of the input copied elsewhere in it
      if (input.empty()) break;
      const std::size_t from = random.Below(input.size());
      const std::size_t count = 1 + random.Below(input.size() - from);
      const Bytes run(
          input.begin() + static_cast<std::ptrdiff_t>(from),
          input.begin() + static_cast<std::ptrdiff_t>(from + count));
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(where),
                   run.begin(), run.end());
      break;
    }
    default: {  // a run of another seed spliced in
      if (seeds.empty()) break;
      const Bytes& other = seeds[random.Below(seeds.size())];
      if (other.empty()) break;
      const std::size_t from = random.Below(other.size());
      const std::size_t count = 1 + random.Below(other.size() - from);
      input.insert(at, other.begin() + static_cast<std::ptrdiff_t>(from),
                   other.begin() + static_cast<std::ptrdiff_t>(from + count));
      break;
    }
  }
  if (input.size() > max_len) input.resize(max_len);
}

// A copy of exactly the input's size, so that the sanitizers see a read
// past its end.
void Run(const Bytes& input, const std::string& name, std::size_t number) {
  const std::unique_ptr<std::uint8_t[]> copy(
      new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  std::copy(input.begin(), input.end(), copy.get());
  std::snprintf(crash_path, sizeof crash_path, "crash-%s-%zu", name.c_str(),
                number);
  crash_data = copy.get();
  crash_size = input.size();
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  crash_data = nullptr;
  crash_size = 0;
}

bool ReadFile(const std::filesystem::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

// A file, or every file of a folder in name order; a folder that does not
// exist holds no seeds.
bool AddSeeds(const std::filesystem::path& path, std::vector<Bytes>& seeds) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return true;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) {
    Bytes bytes;
    if (!ReadFile(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return false;
    }
    seeds.push_back(std::move(bytes));
  }
  return !error;
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 2000, seed = 1, max_len = 1024;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool ok = true;
    if (arg.starts_with("-runs=")) {
      ok = ParseNumber(arg.substr(6), runs);
    } else if (arg.starts_with("-seed=")) {
      ok = ParseNumber(arg.substr(6), seed);
    } else if (arg.starts_with("-max_len=")) {
      ok = ParseNumber(arg.substr(9), max_len) && max_len > 0;
    } else if (arg.starts_with("-")) {
      ok = false;
    } else {
      ok = AddSeeds(argv[i], seeds);
    }
    if (!ok) {
      std::fprintf(stderr,
                   "usage: %s [-runs=N] [-seed=N] [-max_len=N] "
                   "[file or folder]...\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  CatchCrashes();

  std::size_t number = 0;
  for (const Bytes& input : seeds) Run(input, name, number++);
  Random random(seed);
  for (std::uint64_t i = 0; i < runs; ++i) {
    Bytes input;
    // Now and then bytes from nothing, else a seed changed in a few places.
    if (seeds.empty() || random.Below(8) == 0) {
      input.resize(random.Below(std::min<std::uint64_t>(max_len, 256) + 1));
      for (std::uint8_t& byte : input) byte = random.Byte();
    } else {
      input = seeds[random.Below(seeds.size())];
      for (std::size_t n = 1 + random.Below(5); n > 0; --n) {
        Mutate(input, seeds, random, max_len);
      }
    }
    Run(input, name, number++);
  }
  std::printf("%s: %zu inputs (%zu seeds), no failure\n", name.c_str(), number,
              seeds.size());
  return 0;
}
