/*
 * Decides whether pairs of current and new tags may be applied to a stored object, without
 * changing anything. Check takes the pairs one by one, CheckTag looks for a stored element that
 * fits the current side, and CheckAttributes and CheckAttribute do the same for its attributes. A
 * fixed table supplies what the stored object cannot tell: which properties are read-only and
 * which may occur more than once. The current side works as a precondition, so a client whose view
 * of the object is out of date is refused. Each pair is judged against the object as stored, not
 * against the effect of earlier pairs.
 */
#include "services/cds/CUpnpUpdateObjectRestriction.h"

#include <cstring>

#include "didl/PrivateProperty.h"

namespace {

// The flags combine as bits: 0x100 marks read-only, 0x01 repeatable, and 0x101 both, which is why
// they need 16 bits.
struct KeyFlags {
    const char* key;
    uint16_t flags;
};

// "dc:date@upnp:daylightSaving" keeps its attribute prefix as the database names it.
const KeyFlags kTable[] = {
    // Read-only.
    {"@id", 0x100}, {"@parentID", 0x100}, {"@refID", 0x100}, {"@restricted", 0x100}, {"@searchable", 0x100},
    {"@childCount", 0x100}, {"upnp:searchClass@name", 0x100}, {"upnp:searchClass@includeDerived", 0x100},
    {"upnp:createClass@name", 0x100}, {"upnp:createClass@includeDerived", 0x100}, {"upnp:writeStatus", 0x100},
    {"res@importUri", 0x100}, {"upnp:storageTotal", 0x100}, {"upnp:storageUsed", 0x100}, {"upnp:storageFree", 0x100},
    {"upnp:storageMaxPartition", 0x100}, {"upnp:storageMedium", 0x100}, {"upnp:playbackCount", 0x100},
    {"upnp:srsRecordScheduleID", 0x100}, {"upnp:srsRecordTaskID", 0x100}, {"upnp:price@currency", 0x100},
    {"upnp:payPerView", 0x100}, {"upnp:dateTimeRange", 0x100}, {"upnp:dateTimeRange@daylightSaving", 0x100},
    {"upnp:signalStrength", 0x100}, {"upnp:signalLocked", 0x100}, {"upnp:tuned", 0x100},
    {"upnp:containerUpdateID", 0x100}, {"upnp:objectUpdateID", 0x100}, {"upnp:totalDeletedChildCount", 0x100},
    {"res@updateCount", 0x100},
    // Repeatable.
    {"res", 0x01}, {"upnp:artist", 0x01}, {"upnp:actor", 0x01}, {"upnp:author", 0x01}, {"upnp:producer", 0x01},
    {"upnp:director", 0x01}, {"dc:publisher", 0x01}, {"dc:contributor", 0x01}, {"upnp:genre", 0x01},
    {"upnp:album", 0x01}, {"upnp:playlist", 0x01}, {"upnp:albumArtURI", 0x01}, {"dc:relation", 0x01},
    {"dc:rights", 0x01}, {"dc:language", 0x01}, {"upnp:channelID", 0x01}, {"upnp:bookmarkID", 0x01},
    {"upnp:userAnnotation", 0x01}, {"desc", 0x01}, {"upnp:foreignMetadata", 0x01},
    {"upnp:foreignMetadata::fmId", 0x01}, {"upnp:foreignMetadata::fmClass", 0x01},
    // Read-only and repeatable.
    {"upnp:searchClass", 0x101}, {"upnp:createClass", 0x101}, {"upnp:price", 0x101},
    // Writable, single: listed so that the table names every property it knows.
    {"dc:title", 0}, {"dc:creator", 0}, {"upnp:class", 0}, {"upnp:class@name", 0}, {"res@protocolInfo", 0},
    {"res@size", 0}, {"res@duration", 0}, {"res@protection", 0}, {"res@bitrate", 0}, {"res@bitsPerSample", 0},
    {"res@sampleFrequency", 0}, {"res@nrAudioChannels", 0}, {"res@resolution", 0}, {"res@colorDepth", 0},
    {"res@tspec", 0}, {"res@allowedUse", 0}, {"res@validityStart", 0}, {"res@validityEnd", 0},
    {"res@remainingTime", 0}, {"res@usageInfo", 0}, {"res@rightsInfoURI", 0}, {"res@contentInfoURI", 0},
    {"res@recordQuality", 0}, {"res@daylightSaving", 0}, {"upnp:artist@role", 0}, {"upnp:actor@role", 0},
    {"upnp:author@role", 0}, {"upnp:genre@id", 0}, {"upnp:genre@extended", 0}, {"upnp:artistDiscographyURI", 0},
    {"upnp:lyricsURI", 0}, {"dc:description", 0}, {"upnp:longDescription", 0}, {"upnp:icon", 0}, {"upnp:region", 0},
    {"dc:date", 0}, {"dc:date@upnp:daylightSaving", 0}, {"upnp:lastPlaybackTime", 0},
    {"upnp:lastPlaybackTime@daylightSaving", 0}, {"upnp:lastPlaybackPosition", 0}, {"upnp:recordedStartDateTime", 0},
    {"upnp:recordedStartDateTime@daylightSaving", 0}, {"upnp:recordedDuration", 0}, {"upnp:recordedDayOfWeek", 0},
    {"upnp:recordable", 0}, {"upnp:programTitle", 0}, {"upnp:seriesTitle", 0}, {"upnp:programID", 0},
    {"upnp:programID@type", 0}, {"upnp:seriesID", 0}, {"upnp:seriesID@type", 0}, {"upnp:channelID@type", 0},
    {"upnp:channelID@distriNetworkName", 0}, {"upnp:channelID@distriNetworkID", 0}, {"upnp:episodeCount", 0},
    {"upnp:episodeNumber", 0}, {"upnp:programCode", 0}, {"upnp:programCode@type", 0}, {"upnp:rating", 0},
    {"upnp:rating@type", 0}, {"upnp:episodeType", 0}, {"upnp:channelGroupName", 0}, {"upnp:channelGroupName@id", 0},
    {"upnp:callSign", 0}, {"upnp:networkAffiliation", 0}, {"upnp:serviceProvider", 0}, {"upnp:epgProviderName", 0},
    {"upnp:radioCallSign", 0}, {"upnp:radioStationID", 0}, {"upnp:radioBand", 0}, {"upnp:channelNr", 0},
    {"upnp:channelName", 0}, {"upnp:scheduledStartTime", 0}, {"upnp:scheduledStartTime@usage", 0},
    {"upnp:scheduledStartTime@daylightSaving", 0}, {"upnp:scheduledEndTime", 0},
    {"upnp:scheduledEndTime@daylightSaving", 0}, {"upnp:scheduledDuration", 0}, {"upnp:neverPlayable", 0},
    {"upnp:bookmarkedObjectID", 0}, {"upnp:deviceUDN", 0}, {"upnp:deviceUDN@serviceType", 0},
    {"upnp:deviceUDN@serviceID", 0}, {"upnp:stateVariableCollection", 0},
    {"upnp:stateVariableCollection@serviceName", 0}, {"upnp:stateVariableCollection@rcsInstanceType", 0},
    {"upnp:stateVariableCollection::stateVariable", 0},
    {"upnp:stateVariableCollection::stateVariable@variableName", 0}, {"upnp:DVDRegionCode", 0},
    {"upnp:originalTrackNumber", 0}, {"upnp:toc", 0}, {"desc@nameSpace", 0}, {"upnp:foreignMetadata@type", 0},
    {"upnp:foreignMetadata::fmProvider", 0}, {"upnp:foreignMetadata::fmBody", 0},
    {"upnp:foreignMetadata::fmBody@xmlFlag", 0}, {"upnp:foreignMetadata::fmBody@mimeType", 0},
    {"upnp:foreignMetadata::fmBody::fmEmbeddedXML", 0}, {"upnp:foreignMetadata::fmBody::fmEmbeddedString", 0},
    {"upnp:foreignMetadata::fmBody::fmURI", 0},
};

// Null equals nothing here, not even another null, so callers that want two missing names to match
// must test for that themselves.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The attribute array may be null whatever the count says, so the loop tests the pointer as well.
bool AnyPrivateName(const CUpnpUpdateObjectRestriction::UpnpXmlElement& record) {
    if (IsPrivateProperty(record.name)) return true;
    for (uint32_t i = 0; record.attributes && i < record.attributeCount; ++i)
        if (IsPrivateProperty(record.attributes[i].name)) return true;
    return false;
}

}  // namespace

// Keys are compared whole and with letter case. An attribute is found only under a name that
// includes its element, such as "res@updateCount".
uint16_t CUpnpUpdateObjectRestriction::FlagsOf(const char* key) {
    // The stack's own properties: a name without a key is no property a client may name.
    if (!key || IsPrivateProperty(key)) return kReadOnly;
    // The first matching row decides, so a second row for the same key would have no effect.
    for (const KeyFlags& entry : kTable)
        if (std::strcmp(entry.key, key) == 0) return entry.flags;
    // A property missing from the table counts as writable and single. A new read-only or
    // repeatable property therefore needs a row, or it is treated as an ordinary one.
    return 0;
}

uint32_t CUpnpUpdateObjectRestriction::TableSize() { return sizeof kTable / sizeof kTable[0]; }

// One refused pair refuses the whole request. An empty list passes for an unrestricted object, and
// only then may the arrays be null.
bool CUpnpUpdateObjectRestriction::Check(IUpnpContentDirectoryItem* item, const UpnpXmlElement* current,
                                         const UpnpXmlElement* replacement, uint32_t count) const {
    if (!item || item->IsRestricted()) return false;
    if (count > 0 && (!current || !replacement)) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!CheckTag(item, current[i], replacement[i])) return false;
    return true;
}

// The records are shallow copies whose strings and attributes still belong to the caller. The two
// names are not compared here, so the caller must have paired the sides already.
bool CUpnpUpdateObjectRestriction::CheckTag(IUpnpContentDirectoryItem* item, UpnpXmlElement current,
                                            UpnpXmlElement replacement) const {
    // Neither side may name one of the stack's own properties, not even as an attribute
    // that only the new side brings.
    if (AnyPrivateName(current) || AnyPrivateName(replacement)) return false;
    bool answer = false;
    // A pair without a current name starts as refused and can pass only by matching a stored
    // element that has no name either.
    if (current.name) {
        if (IsReadOnly(current.name)) return false;
        answer = true;
    }
    // An add is a named tag with no current text but a new one; a pair that lacks both texts is
    // not an add.
    const bool adding = current.name && !current.text && replacement.text;
    const uint32_t elements = item->GetElementCount();
    for (uint32_t i = 0; i < elements; ++i) {
        // For anything but an add, this withdraws the initial yes at the first element, so the tag
        // must then be found in the object. An add keeps its yes while no element of that name
        // turns up: a dc:title can be added to an object that has none.
        answer = answer && adding;
        const UpnpXmlElement* element = item->GetElement(i);
        if (!element) continue;
        const bool matches = current.name ? Same(element->name, current.name) : !element->name;
        if (!matches) continue;
        answer = true;
        // With artists "A" and "B" stored, a change from current "B" fails on the first element
        // and passes on the second, while a current "X" fails on both. If either side has no text,
        // nothing is compared.
        if (current.text && element->text) answer = std::strcmp(current.text, element->text) == 0;
        // When the tag already exists, an add needs a repeatable one: a second upnp:artist may
        // pass, a second dc:title may not.
        if (adding) answer = answer && IsRepeatable(current.name);
        if (answer && CheckAttributes(element->attributes, element->attributeCount, current.attributes,
                                      replacement.attributes, current.attributeCount, replacement.attributeCount,
                                      adding))
            return true;
        // A misfit is not final, because a later element of the same name sets the answer to true
        // again and is judged afresh. One fitting element is enough.
        answer = false;
    }
    return answer;
}

// Attributes are paired by position, not by name: current[j] goes with replacement[j]. After
// ReducePair has reduced a pair, both arrays list the same names in the same order, so the
// positions agree there.
bool CUpnpUpdateObjectRestriction::CheckAttributes(const UpnpNameValuePair* element, uint32_t elementCount,
                                                   const UpnpNameValuePair* current,
                                                   const UpnpNameValuePair* replacement, uint32_t currentCount,
                                                   uint32_t replacementCount, bool adding) const {
    // Without current attributes there is no precondition to check, so the text comparison in
    // CheckTag alone decides.
    if (!current || currentCount == 0) return true;
    if (!replacement) replacementCount = 0;
    for (uint32_t j = 0; j < currentCount; ++j) {
        // A current attribute beyond the end of the new list is checked with a null new value, as
        // one being removed.
        const bool paired = j < replacementCount;
        if (!CheckAttribute(element, elementCount, current[j].name, current[j].value,
                            paired ? replacement[j].name : nullptr, paired ? replacement[j].value : nullptr, adding))
            return false;
    }
    // A current value must name every attribute of an element whose attributes have values.
    if (element && elementCount > 0 && element[0].value && currentCount != elementCount) return false;
    return true;
}

// The new name is passed but left unnamed, since the rules depend only on the current name and the
// two values.
bool CUpnpUpdateObjectRestriction::CheckAttribute(const UpnpNameValuePair* element, uint32_t elementCount,
                                                  const char* currentName, const char* currentValue,
                                                  const char*, const char* newValue, bool adding) const {
    if (IsReadOnly(currentName)) return false;
    // An element without attributes has nothing to contradict the client, so a name that is not
    // read-only passes.
    if (!element || elementCount == 0) return true;
    bool found = false, answer = true;
    for (uint32_t k = 0; k < elementCount; ++k) {
        if (!Same(element[k].name, currentName)) continue;
        found = true;
        // Two known values must be equal. A missing current value together with a new one asks for
        // an attribute to be set where one of that name exists, which needs a repeatable name or
        // an add of the whole tag. Other combinations leave the answer as it is.
        if (currentValue && element[k].value)
            answer = answer && std::strcmp(currentValue, element[k].value) == 0;
        else if (!currentValue && newValue)
            answer = answer && (IsRepeatable(currentName) || adding);
    }
    // The name must occur on the element, and the loop runs to the end, so with duplicates each
    // one has to agree: stored values "1" and "2" under one name refuse a current "1".
    return found && answer;
}
