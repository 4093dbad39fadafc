/*
 * Reads a manifest line by line, forwards or backwards, and turns each line it accepts into an
 * entry. A reader is allocated, opened on a file and then stepped; every step loads one line into
 * the shared line buffer, which the parser cuts down piece by piece while filling the reader's
 * single entry. The returned pointer is to that entry, so the next step overwrites it. The cursor
 * holds the offset where the last returned line starts, which is where a backward step begins.
 */
#include "manifest.h"

#include <stdlib.h>
#include <string.h>

#include "buffered_file_stream.h"
#include "hex.h"
#include "strint.h"
#include "tar_entry_name.h"
#include "yora_core.h"
#include "yora_string.h"

namespace {

constexpr size_t kDigestChars = 32;
constexpr char kBlanks[] = " \t\r\n";

// Skip moves on to the next line. Stop ends a forward read, while a backward read passes over it
// just as it does a Skip.
enum class Line { Entry, Skip, Stop };

void clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    yora_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof entry->hash);
}

// A path the updater will remove below the resources root: it must name
// something other than the root itself and stay below it as the card reads
// it, by the rules the archive's entry names follow.
bool usable_path(const YoraString* path) {
    // Works on a copy, so the entry keeps its name as written in the manifest. "." normalizes to
    // an empty name and is refused, as are "/a" and "a/../b".
    YoraString* name = yora_string_alloc_set_str(yora_string_get_cstr(path));
    const bool usable = tar_entry_name_normalize(name) && !yora_string_empty(name);
    yora_string_free(name);
    return usable;
}

// The file line after its type and separator: digest, size, path.
Line parse_file(ResourceManifestEntry* entry, YoraString* rest) {
    // A colon at index 32 also proves that the buffer holds the 32 characters copied below.
    if(yora_string_search_char(rest, ':', 0) != kDigestChars) return Line::Skip;
    char digest[kDigestChars + 1];
    memcpy(digest, yora_string_get_cstr(rest), kDigestChars);
    digest[kDigestChars] = '\0';
    hex_chars_to_uint8(digest, entry->hash);
    yora_string_right(rest, kDigestChars + 1);

    char* end = nullptr;
    uint32_t size = 0;
    if(strint_to_uint32(yora_string_get_cstr(rest), &end, &size, 10) != StrintParseNoError) return Line::Stop;
    entry->size = size;
    // Searches from where the number ended: with "12:a:b" left, the colon is at 2 and the name
    // becomes "a:b", so later colons stay in the path.
    const size_t colon = yora_string_search_char(rest, ':', size_t(end - yora_string_get_cstr(rest)));
    if(colon == YORA_STRING_FAILURE) return Line::Skip;
    yora_string_right(rest, colon + 1);
    yora_string_set(entry->name, rest);
    entry->type = ResourceManifestEntryTypeFile;
    return Line::Entry;
}

Line parse_line(ResourceManifestReader* reader) {
    ResourceManifestEntry* entry = &reader->entry;
    YoraString* line = reader->linebuf;
    clear_entry(entry);
    yora_string_trim(line, kBlanks);
    if(yora_string_empty(line)) return Line::Skip;

    const char type = yora_string_get_char(line, 0);
    // Drops the type and its separator: "D:apps" leaves "apps".
    yora_string_right(line, 2);
    switch(type) {
    case 'V':
        entry->type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        entry->type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        entry->type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F': {
        const Line result = parse_file(entry, line);
        // The digest or size may already be filled in, so a rejected line must not leave them
        // behind.
        if(result != Line::Entry) {
            clear_entry(entry);
            return result;
        }
        break;
    }
    default:
        return Line::Skip;
    }
    if(entry->type != ResourceManifestEntryTypeFile) yora_string_set(entry->name, line);
    const bool is_path =
        entry->type == ResourceManifestEntryTypeDirectory || entry->type == ResourceManifestEntryTypeFile;
    if(is_path && !usable_path(entry->name)) {
        clear_entry(entry);
        return Line::Skip;
    }
    return Line::Entry;
}

}  // namespace

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    yora_check(storage);
    ResourceManifestReader* reader =
        static_cast<ResourceManifestReader*>(calloc(1, sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = yora_string_alloc();
    reader->entry.name = yora_string_alloc();
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    yora_check(reader);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    yora_string_free(reader->linebuf);
    yora_string_free(reader->entry.name);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    yora_check(reader);
    yora_check(filename);
    reader->cursor = 0;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    yora_check(reader);
    for(;;) {
        // Taken before the read, because reading moves the stream past the line.
        const size_t start = stream_tell(reader->stream);
        if(!stream_read_line(reader->stream, reader->linebuf)) {
            clear_entry(&reader->entry);
            reader->cursor = start;
            return nullptr;
        }
        switch(parse_line(reader)) {
        case Line::Entry:
            reader->cursor = start;
            return &reader->entry;
        case Line::Stop:
            // Null here does not mean the end of the file, unlike the return above.
            reader->cursor = start;
            return nullptr;
        case Line::Skip:
            break;
        }
    }
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    yora_check(reader);
    Stream* stream = reader->stream;
    size_t before = reader->cursor;
    while(before > 0) {
        // The line ending before `before` starts after the last line feed in
        // front of its own last byte.
        yora_check(stream_seek(stream, int32_t(before - 1), StreamOffsetFromStart));
        // With "D:a\nD:b\n" and the cursor at the end, 8, the search starts at 7, finds the line
        // feed at 3 and gives 4, the start of "D:b". From 4 it finds none and gives 0.
        const size_t start = stream_seek_to_char(stream, '\n', StreamDirectionBackward) ? stream_tell(stream) + 1 : 0;
        yora_check(stream_seek(stream, int32_t(start), StreamOffsetFromStart));
        stream_read_line(stream, reader->linebuf);
        if(parse_line(reader) == Line::Entry) {
            // The stream now stands after this line, so a forward step returns the entry that
            // follows it.
            reader->cursor = start;
            return &reader->entry;
        }
        before = start;
    }
    clear_entry(&reader->entry);
    // The cursor is unchanged, so a forward step now reads the line at the cursor again.
    stream_seek(stream, int32_t(reader->cursor), StreamOffsetFromStart);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    yora_check(reader);
    reader->cursor = 0;
    return stream_rewind(reader->stream);
}
