// The facts a DLNA client acts on (media kind, MIME type, class, DLNA profile, picture
// size, duration) for files made by make-facts-fixtures, each offered to the detectors in
// the scanner's order and cross-checked with what ffprobe reports about the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DetectorSet.h"
#include "Fixtures.h"

namespace {
using Quorvan::Nevrasca::UpnpStack::IMediaDetector;
using Quorvan::Nevrasca::UpnpStack::UpnpMediaKind;
using namespace Quorvan::Nevrasca::UpnpStack;

constexpr const char* kFlags = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";

std::string FactsPath(const std::string& name) { return Fixtures::Path("../facts-fixtures/" + name); }
std::map<std::string, std::string> FactsProbe(const std::string& name) {
    return Fixtures::Probe("../facts-fixtures/" + name);
}

// The DLNA profile that ffprobe's view of the file calls for: JPEG by picture size, WMA
// by codec and bitrate within 48 kHz stereo, a transport stream by its video codec.
std::string ProfileFromProbe(const std::string& detector, std::map<std::string, std::string> probe) {
    const long width = std::stol(probe["width"]);
    const long height = std::stol(probe["height"]);
    const long rate = std::stol(probe["sample_rate"]);
    const long channels = std::stol(probe["channels"]);
    const long bitrate = std::stol(probe["audio_bit_rate"]);
    if (detector == "jpeg") {
        if (width <= 640 && height <= 480) return "JPEG_SM";
        if (width <= 1024 && height <= 768) return "JPEG_MED";
        if (width <= 4096 && height <= 4096) return "JPEG_LRG";
        return "";
    }
    if (detector == "asf" && probe["video_codec"] == "none") {
        const bool wma = probe["audio_codec"] == "wmav1" || probe["audio_codec"] == "wmav2";
        if (!wma || rate > 48000 || channels > 2) return "";
        return bitrate <= 192000 ? "WMABASE" : bitrate <= 385000 ? "WMAFULL" : "";
    }
    if (detector == "ts") return probe["video_codec"] == "mpeg2video" ? "MPEG_TS_HD_EU_ISO" : "";
    if (detector == "mpeg-audio") return "MP3";
    return "";
}

UpnpMediaKind KindFromProbe(const std::string& detector, std::map<std::string, std::string> probe) {
    if (detector == "jpeg") return UPNP_MEDIA_KIND_IMAGE;
    return probe["video_codec"] == "none" ? UPNP_MEDIA_KIND_AUDIO : UPNP_MEDIA_KIND_VIDEO;
}

class MediaFacts : public DetectorSetTest {
protected:
    IMediaDetector* Take(MemoryStream& file, std::string* name) {
        return detectors->FirstTaking(file.Bytes(), file.GetPath(), name);
    }
};
}  // namespace

TEST_F(MediaFacts, KindMimeProfileAndDurationAgreeWithFfprobe) {
    struct Case {
        const char* name;
        const char* detector;
        const char* mime;
        const char* upnpClass;
        const char* profile;     // "" for none
        const char* resolution;  // "<none>" when the file must report none
        double tolerance;        // duration within this share of ffprobe's; 0: not timed
    };
    constexpr const char* kMusic = "object.item.audioItem.musicTrack";
    constexpr const char* kVideo = "object.item.videoItem";
    constexpr const char* kPhoto = "object.item.imageItem.photo";
    const Case cases[] = {
        {"aac.m4a", "mp4", "audio/mp4", kMusic, "", "<none>", 0.01},
        {"alac.m4a", "mp4", "audio/mp4", kMusic, "", "<none>", 0.01},
        // A video track after the sound: video, sized as before from the first track.
        {"audio-then-video.mp4", "mp4", "video/mp4", kVideo, "", "1920x1080", 0.01},
        {"cover-id3v1.mp3", "mpeg-audio", "audio/mpeg", kMusic, "MP3", "<none>", 0.01},
        {"ape.mp3", "mpeg-audio", "audio/mpeg", kMusic, "MP3", "<none>", 0.01},
        {"ape-id3v1.mp3", "mpeg-audio", "audio/mpeg", kMusic, "MP3", "<none>", 0.01},
        {"picture-320x240.jpg", "jpeg", "image/jpeg", kPhoto, "JPEG_SM", "320x240", 0},
        {"picture-800x600.jpg", "jpeg", "image/jpeg", kPhoto, "JPEG_MED", "800x600", 0},
        {"picture-2000x1500.jpg", "jpeg", "image/jpeg", kPhoto, "JPEG_LRG", "2000x1500", 0},
        {"picture-5000x4000.jpg", "jpeg", "image/jpeg", kPhoto, "", "5000x4000", 0},
        {"wma-128k.wma", "asf", "audio/x-ms-wma", kMusic, "WMABASE", "<none>", 0.03},
        {"wma-320k.wma", "asf", "audio/x-ms-wma", kMusic, "WMAFULL", "<none>", 0.03},
        // The span of the timestamps lacks the last frames of a short clip.
        {"mpeg2.ts", "ts", "video/mpeg", kVideo, "MPEG_TS_HD_EU_ISO", "<none>", 0.05},
        {"h264.ts", "ts", "video/mpeg", kVideo, "", "<none>", 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = FactsProbe(c.name);
        ASSERT_FALSE(probe.empty()) << "no ffprobe note";
        MemoryStream file = MemoryStream::FromFile(FactsPath(c.name));
        std::string taken;
        IMediaDetector* detector = Take(file, &taken);
        ASSERT_NE(detector, nullptr);
        EXPECT_EQ(taken, c.detector);

        EXPECT_EQ(detector->GetMediaKind(), KindFromProbe(taken, probe));
        EXPECT_STREQ(detector->GetMimeType(), c.mime);
        EXPECT_EQ(ValueOf(*detector, "upnp:class"), c.upnpClass);
        EXPECT_EQ(ProfileFromProbe(taken, probe), c.profile);
        const char* profile = detector->GetDlnaProfile();
        EXPECT_EQ(profile ? profile : "", std::string(c.profile));
        const std::string protocolInfo = std::string("http-get:*:") + c.mime + ":" +
                                         (*c.profile ? std::string(c.profile) + ";" : "") + kFlags;
        EXPECT_EQ(ValueOf(*detector, "res@protocolInfo"), protocolInfo);

        EXPECT_EQ(ValueOf(*detector, "res@resolution"), c.resolution);
        if (taken == "jpeg") {
            EXPECT_EQ(ValueOf(*detector, "res@resolution"), probe["width"] + "x" + probe["height"]);
        }
        if (c.tolerance > 0) {
            const double probed = std::stod(probe["duration"]) * 1000;
            EXPECT_NEAR(static_cast<double>(detector->GetDuration()), probed, probed * c.tolerance);
        }
    }
}

// The same M4A after a video file, and a video file after it: the extractor keeps no
// size from one file to the next, and the kind follows each file.
TEST_F(MediaFacts, AudioAndVideoMp4InTurn) {
    for (const char* name : {"audio-then-video.mp4", "aac.m4a", "audio-then-video.mp4", "alac.m4a"}) {
        SCOPED_TRACE(name);
        MemoryStream file = MemoryStream::FromFile(FactsPath(name));
        std::string taken;
        IMediaDetector* detector = Take(file, &taken);
        ASSERT_NE(detector, nullptr);
        const bool video = std::strcmp(name, "audio-then-video.mp4") == 0;
        EXPECT_EQ(detector->GetMediaKind(), video ? UPNP_MEDIA_KIND_VIDEO : UPNP_MEDIA_KIND_AUDIO);
        EXPECT_EQ(ValueOf(*detector, "res@resolution"), video ? "1920x1080" : "<none>");
    }
}
