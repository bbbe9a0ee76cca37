// Runs the media detectors over every file below a folder, the way the scanner offers a
// file to them (each detector in turn, from the start of the file), and reports files per
// second and the bytes each file cost in reads; then runs ffprobe over the same files for
// comparison.
//   media_detection_bench <folder> [repeat]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/CJpegImageDetector.h"
#include "media/CJpegMetadataParser.h"
#include "media/CMp3MetadataParser.h"
#include "media/CMpegAudioDetector.h"
#include "media/CWAVDetector.h"
#include "nettools/include/INetStream.h"

namespace {
// A plain file stream that counts the bytes it reads.
class CountingFileStream : public Quorvan::Nevrasca::INetStream {
public:
    // Finds the size by seeking to the end, then goes back to the start for the first reader. When
    // the file cannot be opened m_file is null and m_size stays -1; the other methods test m_file
    // and report failure instead of touching it.
    explicit CountingFileStream(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {
        m_path.assign(path.begin(), path.end());
        if (m_file && std::fseek(m_file, 0, SEEK_END) == 0) m_size = std::ftell(m_file);
        if (m_file) std::fseek(m_file, 0, SEEK_SET);
    }
    ~CountingFileStream() override {
        if (m_file) std::fclose(m_file);
    }
    // The counts are constants because the stream lives on main's stack: a Release by a detector
    // must not destroy it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool Seek(int64_t offset) override { return m_file && std::fseek(m_file, offset, SEEK_SET) == 0; }
    int64_t Tell() override { return m_file ? std::ftell(m_file) : -1; }
    const char16_t* GetPath() override { return m_path.c_str(); }
    int64_t GetSize() override { return m_size; }
    bool Read(void* buffer, uint32_t size, uint32_t* got) override {
        *got = m_file ? static_cast<uint32_t>(std::fread(buffer, 1, size, m_file)) : 0;
        // Counts what fread delivered, not what stdio fetched to fill its buffer; bytes read again
        // after a Seek count again. A short read at the end of the file still returns true with a
        // smaller *got, and only a stream error or an unopened file returns false.
        m_bytesRead += *got;
        return m_file && !std::ferror(m_file);
    }
    bool IsOpen() override { return m_file != nullptr; }
    int64_t GetModificationTime() override { return 0; }
    const char* GetMimeType(int32_t) override { return nullptr; }
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    std::FILE* m_file;
    std::u16string m_path;
    int64_t m_size = -1;
    uint64_t m_bytesRead = 0;
};

// Wraps a path in single quotes for the shell. A quote inside cannot be escaped there, so it
// closes the string, adds an escaped quote and opens the string again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [repeat]\n", argv[0]);
        return 2;
    }
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<std::string> files;
    // The list is gathered before the clock starts, so walking the folders is not charged to the
    // detectors, and both passes below cover the same files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    if (files.empty()) {
        std::fprintf(stderr, "no files below %s\n", argv[1]);
        return 1;
    }

    // main keeps its own reference to the extractors as well as the detectors and gives them back
    // at the very end, after the last Detect.
    auto* jpeg = NewHostObject<CJpegImageDetector>(nullptr, nullptr);
    auto* jpegTags = NewHostObject<CJpegMetadataParser>(nullptr, nullptr);
    jpeg->SetMetaDataExtractor(jpegTags);
    auto* mp3 = NewHostObject<CMpegAudioDetector>(nullptr, nullptr);
    auto* mp3Tags = NewHostObject<CMp3MetadataParser>(nullptr, nullptr);
    mp3->SetMetaDataExtractor(mp3Tags);
    auto* wav = NewHostObject<CWAVDetector>(nullptr, nullptr);
    CMediaDetector* detectors[] = {jpeg, mp3, wav};

    uint64_t bytesRead = 0;
    uint64_t bytesInFiles = 0;
    uint64_t detected = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < repeat; ++round) {
        for (const std::string& path : files) {
            // A new stream for each file and round: the counter starts at 0, and the cost of
            // opening the file is part of the measured time.
            CountingFileStream stream(path);
            // An unopened file has size -1, which would become a huge number when cast to
            // unsigned, so it adds 0.
            bytesInFiles += stream.GetSize() > 0 ? static_cast<uint64_t>(stream.GetSize()) : 0;
            for (CMediaDetector* detector : detectors) {
                // The previous detector may have left the position anywhere, and the next one
                // expects the start of the file. The first detector to accept ends the loop, so
                // the array's order decides who gets a file, and a rejected file costs the reads
                // of all three.
                stream.Seek(0);
                if (detector->Detect(&stream)) {
                    ++detected;
                    break;
                }
            }
            bytesRead += stream.BytesRead();
        }
    }
    const double detectSeconds = SecondsSince(start);
    // The byte totals and detected grow in every round, so they are set against files times
    // rounds: 200 files with a repeat of 5 make 1,000 runs.
    const double runs = static_cast<double>(files.size()) * repeat;

    const auto probeStart = std::chrono::steady_clock::now();
    // One pass only, whatever repeat is, so the rate below divides the number of files and not
    // runs. A result of -1 means that no child process could be started; a failing exit of ffprobe
    // itself does not stop the loop.
    for (const std::string& path : files)
        if (std::system(("ffprobe -v error -show_format -show_streams " + Quoted(path) + " >/dev/null 2>&1").c_str()) == -1)
            break;
    const double probeSeconds = SecondsSince(probeStart);

    std::printf("files %zu, runs %.0f, detected %" PRIu64 " of them\n", files.size(), runs, detected);
    std::printf("detectors: %.0f files/s, %.3f MB read per file (files average %.3f MB)\n",
                runs / detectSeconds, static_cast<double>(bytesRead) / runs / 1e6,
                static_cast<double>(bytesInFiles) / runs / 1e6);
    std::printf("ffprobe:   %.1f files/s (a process per file)\n", static_cast<double>(files.size()) / probeSeconds);

    jpeg->Release();
    jpegTags->Release();
    mp3->Release();
    mp3Tags->Release();
    wav->Release();
    return 0;
}
