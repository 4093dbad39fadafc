// Names: UTF-8 paths to UTF-16 names and back, case folding, and the
// checksums short names and exFAT entry sets carry.
#include "ff_internal.h"

namespace ffi {

// Folds the scripts names on this device use: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and fullwidth Latin. It agrees with the
// standard exFAT up-case table for those ranges.
WCHAR upcase(WCHAR c) {
    // ASCII is settled first; any value that no range below claims is returned unchanged, so
    // callers can pass every UTF-16 unit, surrogates included.
    if (c < 0x80) return c >= 'a' && c <= 'z' ? (WCHAR)(c - 0x20) : c;
    if (c < 0x100) {
        // 0xF7 is the division sign, not a letter, so it must not move down to 0xD7.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 0x20);
        if (c == 0xFF) return 0x178;
        return c;
    }
    if (c < 0x180) {
        if (c == 0x131) return 'I';
        // In these two ranges the capitals are the odd codes, the reverse of the rest of the
        // block. 0x13A folds to 0x139, while 0x101 further down folds to 0x100.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : (WCHAR)(c - 1);
        if (c == 0x138 || c == 0x149 || c == 0x17F || c == 0x130) return c;
        return c & 1 ? (WCHAR)(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return (WCHAR)(c - 0x20);
    // Final sigma shares its capital with the ordinary sigma. Subtracting 0x20 would give 0x3A2,
    // which is no letter.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x430 && c <= 0x44F) return (WCHAR)(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return (WCHAR)(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return (WCHAR)(c - 0x20);
    return c;
}

// Compares exactly n units and does not look for a terminator, so the caller must already know
// that both names have that length.
bool names_equal(const WCHAR* a, const WCHAR* b, UINT n) {
    for (UINT i = 0; i < n; i++)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

// Refuses the empty name, "." and "..", and any name holding a NUL or a path separator, since such
// a name could not be reached again as one path component.
bool name_is_plain(const WCHAR* s, UINT n) {
    if (n == 0 || (s[0] == '.' && (n == 1 || (n == 2 && s[1] == '.')))) return false;
    for (UINT i = 0; i < n; i++)
        if (s[i] == 0 || s[i] == '/' || s[i] == '\\') return false;
    return true;
}

namespace {

// One code point from UTF-8; 0xFFFFFFFF on a malformed sequence.
DWORD decode_utf8(const BYTE** pp) {
    const BYTE* p = *pp;
    DWORD c = *p++;
    int more = 0;
    if (c >= 0xF0 && c < 0xF5) { c &= 0x07; more = 3; }
    else if (c >= 0xE0 && c < 0xF0) { c &= 0x0F; more = 2; }
    else if (c >= 0xC2 && c < 0xE0) { c &= 0x1F; more = 1; }
    else if (c >= 0x80) return 0xFFFFFFFF;
    for (int i = 0; i < more; i++) {
        // The terminating NUL is not a continuation byte either, so a sequence cut short by the
        // end of the string stops here without reading past it.
        if ((*p & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = c << 6 | (*p++ & 0x3F);
    }
    // Overlong forms, surrogates and values above 0x10FFFF are refused, so each code point has
    // just one accepted spelling. E0 80 AF, for instance, would otherwise decode to a slash.
    if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000))
        return 0xFFFFFFFF;
    *pp = p;
    return c;
}

bool forbidden(DWORD c) {
    return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

}  // namespace

// Takes one component off the path into lfnbuf and leaves the path at the start of the next one; a
// run of separators counts as one. On failure the path and len stay as they were, but lfnbuf may
// be partly overwritten.
FRESULT take_name(FATFS* fs, const TCHAR** path, UINT* len) {
    const BYTE* p = (const BYTE*)*path;
    UINT n = 0;
    while (*p && *p != '/' && *p != '\\') {
        DWORD c = decode_utf8(&p);
        if (c == 0xFFFFFFFF || forbidden(c)) return FR_INVALID_NAME;
        if (c >= 0x10000) {
            if (n + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            // A surrogate pair carries the 20 bits left after the subtraction. U+1F600 leaves
            // 0xF600, which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            fs->lfnbuf[n++] = (WCHAR)(0xD800 | c >> 10);
            fs->lfnbuf[n++] = (WCHAR)(0xDC00 | (c & 0x3FF));
        } else {
            if (n + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            fs->lfnbuf[n++] = (WCHAR)c;
        }
    }
    while (*p == '/' || *p == '\\') p++;
    *path = (const TCHAR*)p;
    while (n > 0 && (fs->lfnbuf[n - 1] == ' ' || fs->lfnbuf[n - 1] == '.')) n--;  // as the other systems do
    // A component of only dots and spaces, "." and ".." among them, has been trimmed to nothing by
    // now.
    if (n == 0) return FR_INVALID_NAME;
    fs->lfnbuf[n] = 0;
    *len = n;
    return FR_OK;
}

// Returns the byte length without the terminator, or 0 when out is too small, so an empty name and
// a lack of room look alike. An unpaired surrogate is written as a three-byte sequence, which
// decode_utf8 would refuse.
UINT utf16_to_utf8(const WCHAR* s, UINT n, TCHAR* out, UINT cap) {
    UINT o = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        BYTE b[4];
        UINT k;
        if (c < 0x80) { b[0] = (BYTE)c; k = 1; }
        else if (c < 0x800) { b[0] = (BYTE)(0xC0 | c >> 6); b[1] = (BYTE)(0x80 | (c & 0x3F)); k = 2; }
        else if (c < 0x10000) {
            b[0] = (BYTE)(0xE0 | c >> 12); b[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F)); b[2] = (BYTE)(0x80 | (c & 0x3F)); k = 3;
        } else {
            b[0] = (BYTE)(0xF0 | c >> 18); b[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
            b[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F)); b[3] = (BYTE)(0x80 | (c & 0x3F)); k = 4;
        }
        // The extra 1 keeps room for the terminator after each character.
        if (o + k + 1 > cap) return 0;
        memcpy(out + o, b, k);
        o += k;
    }
    if (o + 1 > cap) return 0;
    out[o] = 0;
    return o;
}

// Rotates the sum right by one bit before adding each of the 11 bytes, so the order of the bytes
// matters. A sum of 0x41 becomes 0xA0 before the next byte is added.
BYTE sfn_checksum(const BYTE* sfn) {
    BYTE sum = 0;
    for (int i = 0; i < 11; i++) sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

// Feeds one folded unit into the hash, low byte first and then high byte, with a 16-bit rotate
// right before each.
WORD exfat_hash_step(WORD h, WCHAR folded) {
    h = (WORD)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (folded & 0xFF));
    return (WORD)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (folded >> 8));
}

WORD exfat_name_hash(const WCHAR* s, UINT n) {
    WORD h = 0;
    for (UINT i = 0; i < n; i++) h = exfat_hash_step(h, upcase(s[i]));
    return h;
}

WORD exfat_set_checksum(const BYTE* set, UINT entries) {
    WORD sum = 0;
    for (UINT i = 0; i < entries * 32; i++) {
        // Bytes 2 and 3 hold the checksum itself, so they are left out and the sum can be taken
        // before or after it is stored.
        if (i == 2 || i == 3) continue;
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

}  // namespace ffi

// Code points above 0xFFFF pass through, because narrowing them to WCHAR would fold some other
// character.
extern "C" DWORD ff_wtoupper(DWORD uni) {
    return uni <= 0xFFFF ? ffi::upcase((WCHAR)uni) : uni;
}
