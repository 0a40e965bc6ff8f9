// Small image fixtures for the control tests: a 24-bit BMP of solid colour frames side by side,
// written to the temporary folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace bmpfixture {

// `colours.size()` frames, each `frameWidth` x `height` and filled with one 0xRRGGBB colour.
// Returns the file's path (the caller deletes the file).
std::wstring WriteFramesBmp(const wchar_t* name, int frameWidth, int height,
                            const std::vector<DWORD>& colours);

}  // namespace bmpfixture
