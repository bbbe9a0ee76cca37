// Runs the nine detectors, with their extractors, over every file below a folder in the
// order the scanner offers a file to them, and prints one tab-separated line a file:
// path, detector, MIME type, media kind, DLNA profile, duration (ms), "res@resolution",
// "res@sampleFrequency", "res@nrAudioChannels", "res@bitrate" ("-" where there is none;
// detector "-" when no detector takes the file). bench/media-facts-compare sets these
// beside ffprobe.
//   media_facts <folder>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/CASFMetadataParser.h"
#include "media/CAsfContainerParser.h"
#include "media/CAviMetadataParser.h"
#include "media/CDivXContainerParser.h"
#include "media/CJpegImageDetector.h"
#include "media/CJpegMetadataParser.h"
#include "media/CMP4MetadataParser.h"
#include "media/CMkvContainerParser.h"
#include "media/CMp3MetadataParser.h"
#include "media/CMp4ContainerParser.h"
#include "media/CMpeg2PSContainerParser.h"
#include "media/CMpeg2TSContainerParser.h"
#include "media/CMpegAudioDetector.h"
#include "media/CWAVDetector.h"
#include "nettools/include/INetStream.h"

namespace {
using Quorvan::Nevrasca::UpnpStack::IMediaDetector;
using Quorvan::Nevrasca::UpnpStack::IMetaDataExtractor;

// One row of the detector table. The pointer carries a reference that main releases after the last
// file.
struct Entry {
    const char* name;
    IMediaDetector* detector;
};

// Builds a detector and, when one is named, its extractor. The test is if constexpr so that the
// void default never instantiates NewHostObject<void>.
template <class Detector, class Extractor = void>
Entry Make(const char* name) {
    IMediaDetector* detector = NewHostObject<Detector>(nullptr, nullptr);
    if constexpr (!std::is_void_v<Extractor>) {
        IMetaDataExtractor* extractor = NewHostObject<Extractor>(nullptr, nullptr);
        detector->SetMetaDataExtractor(extractor);
        // Gives up the local reference: from here on the extractor lives by the one the detector
        // holds.
        extractor->Release();
    }
    return {name, detector};
}

// Stands in for null because printf's %s must not be given a null pointer; an empty string is
// printed as it is.
const char* Text(const char* value) { return value ? value : "-"; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    // The directory iterator promises no order; sorting makes the outputs of two runs comparable
    // line by line.
    std::sort(files.begin(), files.end());

    // The order is part of the result: the first detector to accept a file gets it, and the later
    // ones are not asked.
    const Entry detectors[] = {
        Make<CDivXContainerParser, CAviMetadataParser>("avi"),
        Make<CJpegImageDetector, CJpegMetadataParser>("jpeg"),
        Make<CMkvContainerParser>("mkv"),
        Make<CMp4ContainerParser, CMP4MetadataParser>("mp4"),
        Make<CAsfContainerParser, CASFMetadataParser>("asf"),
        Make<CMpeg2TSContainerParser>("ts"),
        Make<CMpeg2PSContainerParser>("ps"),
        Make<CMpegAudioDetector, CMp3MetadataParser>("mpeg-audio"),
        Make<CWAVDetector>("wav"),
    };
    for (const std::string& path : files) {
        const std::u16string wide(path.begin(), path.end());
        const Entry* taken = nullptr;
        for (const Entry& entry : detectors) {
            // Every attempt opens its own stream, so a detector starts at the beginning whatever
            // the one before it has read. A file that cannot be opened leaves the loop with taken
            // still null and is printed like one that nobody recognised.
            Quorvan::Nevrasca::INetStream* stream = NetOpenFileStream(nullptr, wide.c_str(), 0);
            if (!stream) break;
            const bool detected = entry.detector->Detect(stream);
            stream->Release();
            if (detected) {
                taken = &entry;
                break;
            }
        }
        if (!taken) {
            // The path and nine dashes, the same ten columns as the full row below, so that a
            // reader can split both alike.
            std::printf("%s\t-\t-\t-\t-\t-\t-\t-\t-\t-\n", path.c_str());
            continue;
        }
        // The detectors are reused from file to file, so the facts of this Detect have to be
        // printed before the next file is offered. The stream is already released here: the
        // getters answer without it.
        IMediaDetector& d = *taken->detector;
        // The kind and the duration are plain numbers and are printed even when they are 0; only
        // the text columns can turn into a dash.
        std::printf("%s\t%s\t%s\t%u\t%s\t%" PRId64 "\t%s\t%s\t%s\t%s\n", path.c_str(), taken->name,
                    Text(d.GetMimeType()), static_cast<unsigned>(d.GetMediaKind()), Text(d.GetDlnaProfile()),
                    d.GetDuration(), Text(d.GetPropertyValue("res@resolution")),
                    Text(d.GetPropertyValue("res@sampleFrequency")), Text(d.GetPropertyValue("res@nrAudioChannels")),
                    Text(d.GetPropertyValue("res@bitrate")));
    }
    for (const Entry& entry : detectors) entry.detector->Release();
    return 0;
}
