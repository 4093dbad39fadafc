#include "storage_glue.h"

#include <stdlib.h>

#include "storage_clock.h"
#include "check.h"
#include "yora_string.h"

void storage_data_init(StorageData* storage) {
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage_data_timestamp(storage);
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = storage_clock_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

StorageFile* storage_file_find(StorageData* storage, File* file) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(entry->file == file) return entry;
    }
    return nullptr;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_file_find(storage, const_cast<File*>(file)) != nullptr;
}

StorageFile* storage_push_storage_file(File* file, const char* path, uint8_t access_mode, StorageData* storage) {
    auto* entry = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    entry->file = file;
    entry->path = yora_string_alloc_set_str(path);
    entry->access_mode = access_mode;
    entry->type = file->type;
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    return entry;
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file != file) continue;
        *link = entry->next;
        yora_string_free(entry->path);
        free(entry);
        return true;
    }
    return false;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, const_cast<File*>(file));
    yora_check(entry);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, const_cast<File*>(file));
    yora_check(entry);
    entry->file_data = file_data;
}

namespace {

// How a range of code points folds onto the one the volume compares it as.
enum class Fold : uint8_t {
    Minus32,        // a fixed distance below: ASCII, Latin-1, Greek, Cyrillic, fullwidth
    Minus80,
    EvenIsCapital,  // capital and small letter alternate, the capital first
    OddIsCapital,
};

struct FoldRange {
    uint32_t first, last;
    Fold fold;
};

// The letters the filesystem compares without case: it matches names
// case-insensitively over these ranges, so two spellings that differ only
// here are one file.
constexpr FoldRange kFoldRanges[] = {
    {'a', 'z', Fold::Minus32},
    {0xE0, 0xF6, Fold::Minus32},
    {0xF8, 0xFE, Fold::Minus32},
    {0x100, 0x12F, Fold::EvenIsCapital},
    {0x132, 0x137, Fold::EvenIsCapital},
    {0x139, 0x148, Fold::OddIsCapital},
    {0x14A, 0x177, Fold::EvenIsCapital},
    {0x179, 0x17E, Fold::OddIsCapital},
    {0x3B1, 0x3C1, Fold::Minus32},
    {0x3C3, 0x3CB, Fold::Minus32},
    {0x430, 0x44F, Fold::Minus32},
    {0x450, 0x45F, Fold::Minus80},
    {0xFF41, 0xFF5A, Fold::Minus32},
};

uint32_t fold(uint32_t c) {
    switch(c) {
    case 0xFF:  // y with diaeresis: its capital lives in Latin Extended-A
        return 0x178;
    case 0x131:  // dotless i
        return 'I';
    case 0x3C2:  // final sigma
        return 0x3A3;
    }
    for(const FoldRange& range : kFoldRanges) {
        if(c < range.first || c > range.last) continue;
        switch(range.fold) {
        case Fold::Minus32:
            return c - 0x20;
        case Fold::Minus80:
            return c - 0x50;
        case Fold::EvenIsCapital:
            return c & ~1u;
        case Fold::OddIsCapital:
            return (c & 1u) ? c : c - 1;
        }
    }
    return c;
}

// One code point of a UTF-8 path; a byte that starts no well-formed
// sequence stands for itself (it can only equal the same byte).
uint32_t next_code_point(const char*& p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned char lead = s[0];
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for(size_t i = 1; i < length; i++) {
        if((s[i] & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        c = (c << 6) | (s[i] & 0x3Fu);
    }
    constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if(length > 1 && c < kShortest[length]) length = 0;  // an overlong form could pass for '/'
    if(length <= 1) {
        p++;
        return length == 1 ? lead : 0x80000000u | lead;  // malformed bytes never fold onto a letter
    }
    p += length;
    return c;
}

// Next character of the path as the volume sees it: '/' runs collapse, a
// trailing '/' vanishes, letters fold. Returns 0 at the end.
uint32_t next_path_char(const char*& p) {
    if(*p == '/') {
        while(*p == '/') p++;
        return *p == '\0' ? 0 : '/';
    }
    if(*p == '\0') return 0;
    return fold(next_code_point(p));
}

}  // namespace

bool storage_path_same_object(const char* path1, const char* path2) {
    for(;;) {
        uint32_t a = next_path_char(path1);
        uint32_t b = next_path_char(path2);
        if(a != b) return false;
        if(a == 0) return true;
    }
}

bool storage_path_already_open(const char* path, uint8_t access_mode, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(!storage_path_same_object(yora_string_get_cstr(entry->path), path)) continue;
        if(entry->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        return true;
    }
    return false;
}
