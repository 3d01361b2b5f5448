/*
 * Builds the picture file in memory, sums data files and writes bytes to disk. Generation runs one
 * thread per picture and blend image, and the finished parts are then joined in number order.
 * Summing carries one running total through the music file and then the picture file. Failures are
 * reported through an error string beside an empty or false result.
 */
#include "tools/data/picture_file.h"

#include <fstream>
#include <system_error>
#include <thread>

#include "tools/data/pictures/pictures.h"

namespace brimvale::data {

std::vector<std::uint8_t> build_picture_file() {
    std::vector<IndexedPicture> pictures(kPictureCount);
    std::vector<std::vector<std::uint8_t>> blends(kBlendImagesInFile);
    {
        // Each thread fills only its own slot of a vector already at full size, so no lock is
        // needed. The jthread destructors join at the end of this block, which must therefore
        // close before the slots are read.
        std::vector<std::jthread> workers;
        for (int n = 1; n <= kPictureCount; ++n) {
            workers.emplace_back([&pictures, n] { pictures[n - 1] = make_picture(n); });
        }
        for (int k = 1; k <= kBlendImagesInFile; ++k) {
            workers.emplace_back([&blends, k] { blends[k - 1] = make_blend_image(k); });
        }
    }
    std::vector<std::uint8_t> file;
    file.reserve(kPictureFileBytes);
    for (const IndexedPicture& p : pictures) {
        file.insert(file.end(), p.palette.begin(), p.palette.end());
        file.insert(file.end(), p.pixels.begin(), p.pixels.end());
    }
    for (const auto& b : blends) file.insert(file.end(), b.begin(), b.end());
    return file;
}

namespace {

bool add_bytes(const std::filesystem::path& path, std::size_t count, std::uint32_t& total, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    std::vector<char> buffer(count);
    in.read(buffer.data(), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) {
        error = path.string() + " is too short: " + std::to_string(in.gcount()) + " bytes, " + std::to_string(count) +
                " needed";
        return false;
    }
    // Plain char may be signed: without the cast a byte 0xFF could add -1 instead of 255.
    for (char c : buffer) total += static_cast<unsigned char>(c);
    return true;
}

}  // namespace

std::optional<DataSums> compute_sums(const std::filesystem::path& dir, std::string& error) {
    std::uint32_t total = 0;
    if (!add_bytes(dir / kMusicFileName, kMusicCheckedBytes, total, error)) return std::nullopt;
    // Taken between the two calls, since total goes on growing with the picture file.
    DataSums sums{total, 0};
    if (!add_bytes(dir / kPictureFileName, kPictureFileBytes, total, error)) return std::nullopt;
    sums.total = total;
    return sums;
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temp.string();
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes buffered bytes, so a late write error shows in the test below, before
        // the rename.
        out.close();
        if (!out) {
            error = "cannot write " + temp.string();
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot replace " + path.string() + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace brimvale::data
