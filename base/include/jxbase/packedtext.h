// A text kept for later in a fraction of its size: its UTF-8 deflated. For a large text that a
// run keeps all the way but reads rarely, such as the loaded definition, whose rows repeat the same
// attributes over and over.
#pragma once

#include <string>
#include <string_view>

namespace Zippy {

// The packed form of the text: empty for an empty text; otherwise a mark, then the UTF-8 deflated
// behind its size, or the UTF-8 itself when deflate cannot make it smaller or fails.
std::string PackText(std::u16string_view text);
// The text that was packed; false, with the text empty, when the bytes do not give it back whole.
bool UnpackText(std::string_view packed, std::u16string& text);

} // namespace Zippy
