/*
 * Checks the translation between numeric class codes and UPnP class texts in both directions. The
 * first test runs a table through UpnpClassName and UpnpClassFromName and shows that the two are
 * not exact inverses: several codes have no text of their own, and some texts read back as a
 * broader class. The second test feeds the reader malformed, extended and null texts to pin down
 * how it matches prefixes.
 */
#include <gtest/gtest.h>

#include <string>

#include "didl/UpnpClassCode.h"

namespace {

// Every class text of the code table: the text UpnpClassName gives for the code (the
// classes without one of their own are written as "object"), and the code the text reads
// back as (classes the reader does not know fall back to their parent).
TEST(UpnpClassCode, EveryTableEntryBothWays) {
    // Writing and reading are listed separately because they can differ. Code 7 is written as a
    // photoAlbum but that text reads back as the plain album class, and code 2 is written as
    // "object" while its proper text reads back as a container.
    const struct {
        int code;
        const char* text;
        // False where UpnpClassName has no text for the code and gives "object"; text then serves
        // only as input for the reader.
        bool named;
        UpnpClassCode readAs;
    } table[] = {
        {0, "object.container", true, UPNP_CLASS_CONTAINER},
        {1, "object.container.storageFolder", true, UPNP_CLASS_STORAGE_FOLDER},
        {2, "object.container.storageVolume", false, UPNP_CLASS_CONTAINER},
        {3, "object.container.storageSystem", false, UPNP_CLASS_CONTAINER},
        {4, "object.container.playlistContainer", true, UPNP_CLASS_PLAYLIST_CONTAINER},
        {5, "object.container.album", true, UPNP_CLASS_ALBUM},
        {6, "object.container.album.musicAlbum", true, UPNP_CLASS_MUSIC_ALBUM},
        {7, "object.container.album.photoAlbum", true, UPNP_CLASS_ALBUM},
        {8, "object.container.genre", true, UPNP_CLASS_GENRE},
        {9, "object.container.genre.musicGenre", true, UPNP_CLASS_MUSIC_GENRE},
        {10, "object.container.genre.movieGenre", true, UPNP_CLASS_MOVIE_GENRE},
        {11, "object.container.person", true, UPNP_CLASS_PERSON},
        {12, "object.container.person.musicArtist", true, UPNP_CLASS_MUSIC_ARTIST},
        {13, "object.item.audioItem", true, UPNP_CLASS_AUDIO_ITEM},
        {14, "object.item.audioItem.musicTrack", true, UPNP_CLASS_MUSIC_TRACK},
        {15, "object.item.audioItem.audioBroadcast", false, UPNP_CLASS_AUDIO_ITEM},
        {16, "object.item.audioItem.audioBook", false, UPNP_CLASS_AUDIO_ITEM},
        {17, "object.item.videoItem", true, UPNP_CLASS_VIDEO_ITEM},
        {18, "object.item.videoItem.movie", true, UPNP_CLASS_MOVIE},
        {19, "object.item.videoItem.videoBroadcast", false, UPNP_CLASS_VIDEO_ITEM},
        {20, "object.item.videoItem.musicVideoClip", false, UPNP_CLASS_VIDEO_ITEM},
        {21, "object.item.imageItem", true, UPNP_CLASS_IMAGE_ITEM},
        {22, "object.item.imageItem.photo", true, UPNP_CLASS_PHOTO},
        {23, "object.item", true, UPNP_CLASS_ITEM},
        {24, "object.item.playlistItem", true, UPNP_CLASS_ITEM},
        {25, "object.item.textItem", false, UPNP_CLASS_ITEM},
    };
    for (const auto& row : table) {
        EXPECT_EQ(std::string(UpnpClassName(row.code)), row.named ? row.text : "object") << row.code;
        EXPECT_EQ(UpnpClassFromName(row.text), row.readAs) << row.text;
    }
    // The first codes past the table, a negative one and a large one: values outside the range
    // must give "object" too.
    for (int code : {26, 27, 28, -1, 1000}) EXPECT_STREQ(UpnpClassName(code), "object") << code;
}

// The reader tests prefixes of fixed length and skips each separator unchecked.
TEST(UpnpClassCode, PrefixEdgeCases) {
    // After a matched level one character is skipped, whatever it is, and the next level is
    // compared. So "object.container_genre" drops the underscore and reads as a genre, and
    // "storageFolderish" still matches by its beginning. If a deeper level does not match, the
    // last matched one counts: "object.item.AudioItem" differs in case and stays an item, whereas
    // "Object.item" fails at the first level and is unknown.
    const struct {
        const char* text;
        UpnpClassCode code;
    } cases[] = {
        {"object.container.storageFolder.x", UPNP_CLASS_STORAGE_FOLDER},
        {"object.container.storageFolderish", UPNP_CLASS_STORAGE_FOLDER},
        {"object.container.", UPNP_CLASS_CONTAINER},
        {"object.containerX", UPNP_CLASS_CONTAINER},
        {"object.container_genre", UPNP_CLASS_GENRE},
        {"object.container.genre.", UPNP_CLASS_GENRE},
        {"object.container.genreXmovieGenre", UPNP_CLASS_MOVIE_GENRE},
        {"object.container.genre.movieGenre.special", UPNP_CLASS_MOVIE_GENRE},
        {"object.container.person.musicArtistGroup", UPNP_CLASS_MUSIC_ARTIST},
        {"object.container.person.actor", UPNP_CLASS_PERSON},
        {"object.container.album.musicAlbum.x", UPNP_CLASS_MUSIC_ALBUM},
        {"object.item.", UPNP_CLASS_ITEM},
        {"object.items", UPNP_CLASS_ITEM},
        {"object.item.audioItem.musicTrack.x", UPNP_CLASS_MUSIC_TRACK},
        {"object.item.audioItem.", UPNP_CLASS_AUDIO_ITEM},
        {"object.item.imageItem.photograph", UPNP_CLASS_PHOTO},
        {"object.item.videoItem.movies", UPNP_CLASS_MOVIE},
        {"object.item.videoItemXmovie", UPNP_CLASS_MOVIE},
        {"object", UPNP_CLASS_UNKNOWN},
        {"container", UPNP_CLASS_UNKNOWN},
        {"", UPNP_CLASS_UNKNOWN},
        {"object.contain", UPNP_CLASS_UNKNOWN},
        {"object.ite", UPNP_CLASS_UNKNOWN},
        {"Object.item", UPNP_CLASS_UNKNOWN},
        {"object.Item.audioItem", UPNP_CLASS_UNKNOWN},
        {"object.item.AudioItem", UPNP_CLASS_ITEM},
        {nullptr, UPNP_CLASS_UNKNOWN},
    };
    // The null row must give the unknown class and not be read, so the failure message replaces it
    // with a printable text.
    for (const auto& c : cases) {
        EXPECT_EQ(UpnpClassFromName(c.text), c.code) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
