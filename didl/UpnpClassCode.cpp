#include "didl/UpnpClassCode.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

const char kObject[] = "object";

// Indexed by code; NULL where DIDL-Lite is written with the plain "object" class.
const char* const kClassTexts[] = {
    "object.container",
    "object.container.storageFolder",
    nullptr,  // storageVolume
    nullptr,  // storageSystem
    "object.container.playlistContainer",
    "object.container.album",
    "object.container.album.musicAlbum",
    "object.container.album.photoAlbum",
    "object.container.genre",
    "object.container.genre.musicGenre",
    "object.container.genre.movieGenre",
    "object.container.person",
    "object.container.person.musicArtist",
    "object.item.audioItem",
    "object.item.audioItem.musicTrack",
    nullptr,  // audioBroadcast
    nullptr,  // audioBook
    "object.item.videoItem",
    "object.item.videoItem.movie",
    nullptr,  // videoBroadcast
    nullptr,  // musicVideoClip
    "object.item.imageItem",
    "object.item.imageItem.photo",
    "object.item",
    "object.item.playlistItem",
};

template <size_t N>
bool StartsWith(const char* text, const char (&prefix)[N]) {
    return std::strncmp(text, prefix, N - 1) == 0;
}

template <size_t N>
bool Is(const char* text, const char (&word)[N]) {
    return std::strcmp(text, word) == 0;
}

// A class with one more specific subclass level: `rest` starts with `base`; the text
// after it and one separator is matched against the known subclasses.
template <size_t N>
UpnpClassCode Refine(const char* rest, const char (&base)[N], UpnpClassCode baseCode,
                     std::initializer_list<std::pair<const char*, UpnpClassCode>> subclasses) {
    if (Is(rest, base)) return baseCode;
    const char* sub = rest + N;  // skips the character after the base, whatever it is
    for (const auto& s : subclasses) {
        if (std::strncmp(sub, s.first, std::strlen(s.first)) == 0) return s.second;
    }
    return baseCode;
}

UpnpClassCode ContainerFromName(const char* rest) {
    if (StartsWith(rest, "playlistContainer")) return UPNP_CLASS_PLAYLIST_CONTAINER;
    if (StartsWith(rest, "storageFolder")) return UPNP_CLASS_STORAGE_FOLDER;
    if (StartsWith(rest, "genre")) {
        return Refine(rest, "genre", UPNP_CLASS_GENRE,
                      {{"musicGenre", UPNP_CLASS_MUSIC_GENRE}, {"movieGenre", UPNP_CLASS_MOVIE_GENRE}});
    }
    if (StartsWith(rest, "person")) {
        return Refine(rest, "person", UPNP_CLASS_PERSON, {{"musicArtist", UPNP_CLASS_MUSIC_ARTIST}});
    }
    if (StartsWith(rest, "album")) {
        return Refine(rest, "album", UPNP_CLASS_ALBUM, {{"musicAlbum", UPNP_CLASS_MUSIC_ALBUM}});
    }
    return UPNP_CLASS_CONTAINER;
}

UpnpClassCode ItemFromName(const char* rest) {
    if (StartsWith(rest, "audioItem")) {
        return Refine(rest, "audioItem", UPNP_CLASS_AUDIO_ITEM, {{"musicTrack", UPNP_CLASS_MUSIC_TRACK}});
    }
    if (StartsWith(rest, "imageItem")) {
        return Refine(rest, "imageItem", UPNP_CLASS_IMAGE_ITEM, {{"photo", UPNP_CLASS_PHOTO}});
    }
    if (StartsWith(rest, "videoItem")) {
        return Refine(rest, "videoItem", UPNP_CLASS_VIDEO_ITEM, {{"movie", UPNP_CLASS_MOVIE}});
    }
    return UPNP_CLASS_ITEM;
}

}  // namespace

const char* UpnpClassName(int code) {
    constexpr int count = static_cast<int>(sizeof kClassTexts / sizeof kClassTexts[0]);
    if (code < 0 || code >= count || !kClassTexts[code]) return kObject;
    return kClassTexts[code];
}

UpnpClassCode UpnpClassFromName(const char* text) {
    if (!text) return UPNP_CLASS_UNKNOWN;
    // Past an exact match the character after the prefix is non-NUL, so skipping it
    // without a check never leaves the text.
    if (StartsWith(text, "object.container")) {
        if (Is(text, "object.container")) return UPNP_CLASS_CONTAINER;
        return ContainerFromName(text + sizeof "object.container");
    }
    if (StartsWith(text, "object.item")) {
        if (Is(text, "object.item")) return UPNP_CLASS_ITEM;
        return ItemFromName(text + sizeof "object.item");
    }
    return UPNP_CLASS_UNKNOWN;
}
