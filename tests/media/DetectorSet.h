#pragma once
// The nine detectors, with their extractors, in the order the scanner offers a file to
// them.
#include <string>
#include <vector>

#include "IMediaDetector.h"
#include "VideoFixtures.h"

class DetectorSet {
public:
    DetectorSet();
    size_t Count() const { return m_detectors.size(); }
    Quorvan::Nevrasca::UpnpStack::IMediaDetector& At(size_t index) { return *m_detectors[index]; }
    const std::string& Name(size_t index) const { return m_names[index]; }
    // The names of the detectors that accept the bytes, each offered a stream of its own.
    std::vector<std::string> Accepting(const std::vector<uint8_t>& bytes, const std::u16string& path);

private:
    std::vector<Owned<Quorvan::Nevrasca::UpnpStack::IMediaDetector>> m_detectors;
    std::vector<std::string> m_names;
};

// Every fixture of the media tests, as a path.
std::vector<std::string> AllFixturePaths();
