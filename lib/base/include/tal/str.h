// Small text functions: blank-padded fixed fields, trimming, printable
// copies, column padding, splitting a command line into words, and
// backslash escapes.
#pragma once

// Copies src into a field of exactly n characters, blanks after the text; no terminator.
void CopyPadBlanks(char *dst, const char *src, int n);

// n reduced while the character before position n is a blank.
int iTrimmedLength(const char *s, int n);

// Copies at most n characters, terminates at n and cuts trailing blanks; dst holds n + 1 bytes.
char *sCopyTrim(char *dst, const char *src, int n);

// sCopyTrim into one static buffer (n clamped to 0..80), overwritten by the next call.
const char *sTrimStatic(const char *src, int n);

// Copies at most n characters: 0x20..0x7E and 0xA0..0xFE as they are, any other
// byte as ".".  The terminator is written only when src is shorter than n.
void CopyPrintable(char *dst, const char *src, unsigned n);

// CopyPrintable, then blanks up to position n - 2 and a terminator at n - 1.
void CopyPrintablePad(char *dst, const char *src, unsigned n);

// Copies the graphic characters of src except "." and "/", terminated.
char *CopyNameChars(char *dst, const char *src);

// Pads dst up to width characters with repetitions of pattern; an empty
// pattern leaves dst as it is.
void StrAppendBounded(char *dst, const char *pattern, unsigned width);

// The next word of line from offset *pos (double quotes group separators
// into a word), or null at the end.  Terminators are written into line.
char *sNextWord(char *line, int *pos);

// src with backslash escapes into dst of size bytes, always terminated;
// an escape that does not fit ends the output.
void EscapeString(char *dst, const char *src, int size);

// The reverse of EscapeString; writes at most size - 1 bytes and no
// terminator (the caller clears dst beforehand).
void UnescapeString(char *dst, const char *src, int size);
