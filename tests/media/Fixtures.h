#pragma once
// The fixtures made by make-fixtures at test time, and what ffprobe and exiftool said
// about them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IMediaDetector.h"

namespace Fixtures {
std::string Path(const std::string& name);
// key=value lines of <name>.probe (first value of a key wins).
std::map<std::string, std::string> Probe(const std::string& name);
// The lines of <name>.exif.
std::vector<std::string> Exif(const std::string& name);
// Every fixture file name (not the .probe/.exif notes).
std::vector<std::string> All();
}  // namespace Fixtures

// The detector's property list as "name=value" lines, in GetProperty order.
std::vector<std::string> PropertyLines(Quorvan::Nevrasca::UpnpStack::IMediaDetector& detector);
std::string ValueOf(Quorvan::Nevrasca::UpnpStack::IMediaDetector& detector, const char* name);
