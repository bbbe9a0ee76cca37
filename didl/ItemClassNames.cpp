/*
 * Translates between UPnP class names and numeric class codes by searching one fixed table in both
 * directions. A new class needs just one row there.
 */
#include "didl/ItemClassNames.h"

#include <cstring>

#include "didl/UpnpClassCode.h"

namespace {
struct KnownClass {
    uint32_t code;
    const char* text;
};

const KnownClass kKnownClasses[] = {
    {UPNP_CLASS_CONTAINER, "object.container"},
    {UPNP_CLASS_STORAGE_FOLDER, "object.container.storageFolder"},
    {UPNP_CLASS_PLAYLIST_CONTAINER, "object.container.playlistContainer"},
    {UPNP_CLASS_AUDIO_ITEM, "object.item.audioItem"},
    {UPNP_CLASS_MUSIC_TRACK, "object.item.audioItem.musicTrack"},
    {UPNP_CLASS_VIDEO_ITEM, "object.item.videoItem"},
    {UPNP_CLASS_MOVIE, "object.item.videoItem.movie"},
    {UPNP_CLASS_IMAGE_ITEM, "object.item.imageItem"},
    {UPNP_CLASS_PHOTO, "object.item.imageItem.photo"},
    {UPNP_CLASS_ITEM, "object.item"},
    {UPNP_CLASS_PLAYLIST_ITEM, "object.item.playlistItem"},
};
}  // namespace

// Matches the whole name, case included; a subclass outside the table gives UPNP_CLASS_UNKNOWN and
// not its parent's code.
uint32_t UpnpClassToCode(const char* text) {
    if (text) {
        for (const KnownClass& known : kKnownClasses)
            if (std::strcmp(known.text, text) == 0) return known.code;
    }
    return UPNP_CLASS_UNKNOWN;
}

// Gives NULL for a code without a row, so callers must check. The text is static and must not be
// freed.
const char* UpnpClassCodeToString(uint32_t code) {
    for (const KnownClass& known : kKnownClasses)
        if (known.code == code) return known.text;
    return nullptr;
}
