#pragma once
// UPnP classes ("upnp:class") as small numbers, and the texts they stand for.
#include <cstdint>

enum UpnpClassCode : uint32_t {
    UPNP_CLASS_CONTAINER = 0,
    UPNP_CLASS_STORAGE_FOLDER = 1,
    UPNP_CLASS_STORAGE_VOLUME = 2,
    UPNP_CLASS_STORAGE_SYSTEM = 3,
    UPNP_CLASS_PLAYLIST_CONTAINER = 4,
    UPNP_CLASS_ALBUM = 5,
    UPNP_CLASS_MUSIC_ALBUM = 6,
    UPNP_CLASS_PHOTO_ALBUM = 7,
    UPNP_CLASS_GENRE = 8,
    UPNP_CLASS_MUSIC_GENRE = 9,
    UPNP_CLASS_MOVIE_GENRE = 10,
    UPNP_CLASS_PERSON = 11,
    UPNP_CLASS_MUSIC_ARTIST = 12,
    UPNP_CLASS_AUDIO_ITEM = 13,
    UPNP_CLASS_MUSIC_TRACK = 14,
    UPNP_CLASS_AUDIO_BROADCAST = 15,
    UPNP_CLASS_AUDIO_BOOK = 16,
    UPNP_CLASS_VIDEO_ITEM = 17,
    UPNP_CLASS_MOVIE = 18,
    UPNP_CLASS_VIDEO_BROADCAST = 19,
    UPNP_CLASS_MUSIC_VIDEO_CLIP = 20,
    UPNP_CLASS_IMAGE_ITEM = 21,
    UPNP_CLASS_PHOTO = 22,
    UPNP_CLASS_ITEM = 23,
    UPNP_CLASS_PLAYLIST_ITEM = 24,
    UPNP_CLASS_TEXT_ITEM = 25,
    UPNP_CLASS_DEVICE = 26,
    UPNP_CLASS_UNKNOWN = 27,
};

inline bool UpnpClassIsContainer(uint32_t code) { return code <= UPNP_CLASS_MUSIC_ARTIST; }
inline bool UpnpClassIsItem(uint32_t code) {
    return code >= UPNP_CLASS_AUDIO_ITEM && code <= UPNP_CLASS_TEXT_ITEM;
}

// The class text for writing DIDL-Lite; "object" for codes it has no text for.
const char* UpnpClassName(int code);
// The most specific class the text names, by prefix; UPNP_CLASS_UNKNOWN otherwise.
UpnpClassCode UpnpClassFromName(const char* text);
