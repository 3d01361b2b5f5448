// Feeds every file named on the command line (or listed, one path a line,
// in a file given as @LIST) to the fuzz target, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "skipped (absent): %s\n", path.c_str());
        return 0;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '@') {
            std::ifstream list(arg.substr(1));
            std::string line;
            while (std::getline(list, line))
                if (!line.empty() && line[0] != '#') count += replay(line);
        } else {
            count += replay(arg);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
