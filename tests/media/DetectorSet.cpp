/*
 * Builds nine media detectors, attaches a metadata extractor to five of them, and offers file
 * bytes to them in a fixed order. One query runs the whole list and collects the names that
 * accept; the other stops at the first acceptance. The same detector objects serve call after
 * call, while the stream is made anew for each offer. A separate helper gathers the paths of the
 * fixtures that can be offered.
 */
#include "DetectorSet.h"

#include <algorithm>
#include <filesystem>

#include "Fixtures.h"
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

namespace {
template <class Detector, class Extractor = void>
Owned<Quorvan::Nevrasca::UpnpStack::IMediaDetector> Make() {
    // The typed handle gives up its object here so that one held by the interface type can take it
    // over.
    Owned<Quorvan::Nevrasca::UpnpStack::IMediaDetector> detector(MakeOwned<Detector>().release());
    if constexpr (!std::is_void_v<Extractor>) {
        Owned<Extractor> extractor = MakeOwned<Extractor>();
        // The local extractor handle ends with this block, so the detector has to hold a reference
        // of its own.
        detector->SetMetaDataExtractor(extractor.get());
    }
    return detector;
}
}  // namespace

DetectorSet::DetectorSet() {
    m_detectors.push_back(Make<CDivXContainerParser, CAviMetadataParser>());
    m_detectors.push_back(Make<CJpegImageDetector, CJpegMetadataParser>());
    m_detectors.push_back(Make<CMkvContainerParser>());
    m_detectors.push_back(Make<CMp4ContainerParser, CMP4MetadataParser>());
    m_detectors.push_back(Make<CAsfContainerParser, CASFMetadataParser>());
    m_detectors.push_back(Make<CMpeg2TSContainerParser>());
    m_detectors.push_back(Make<CMpeg2PSContainerParser>());
    m_detectors.push_back(Make<CMpegAudioDetector, CMp3MetadataParser>());
    m_detectors.push_back(Make<CWAVDetector>());
    // Names pair with detectors by index, so this list must change in step with the calls above.
    m_names = {"avi", "jpeg", "mkv", "mp4", "asf", "ts", "ps", "mpeg-audio", "wav"};
}

std::vector<std::string> DetectorSet::Accepting(const std::vector<uint8_t>& bytes,
                                                const std::u16string& path) {
    std::vector<std::string> accepting;
    for (size_t i = 0; i < m_detectors.size(); ++i) {
        MemoryStream stream(bytes, path);
        if (m_detectors[i]->Detect(&stream)) accepting.push_back(m_names[i]);
    }
    return accepting;
}

Quorvan::Nevrasca::UpnpStack::IMediaDetector* DetectorSet::FirstTaking(const std::vector<uint8_t>& bytes,
                                                                       const std::u16string& path,
                                                                       std::string* name) {
    // On a miss *name keeps its old value. On a hit the set still owns the returned detector, and
    // the stream is gone by then.
    for (size_t i = 0; i < m_detectors.size(); ++i) {
        MemoryStream stream(bytes, path);
        if (m_detectors[i]->Detect(&stream)) {
            *name = m_names[i];
            return m_detectors[i].get();
        }
    }
    return nullptr;
}

std::vector<std::string> AllFixturePaths() {
    std::vector<std::string> paths;
    for (const std::string& name : Fixtures::All()) paths.push_back(Fixtures::Path(name));
    for (const std::string& name : VideoFixtures::All()) paths.push_back(VideoFixtures::Path(name));
    // The media facts fixtures, in name order.
    const std::string facts = Fixtures::Path("../facts-fixtures/");
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing directory yields an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(facts, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(".probe") == std::string::npos) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) paths.push_back(facts + name);
    return paths;
}
