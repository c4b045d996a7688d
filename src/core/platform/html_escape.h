#pragma once
// Text put into HTML that is otherwise written by the program.
#include <string>

// `text` as HTML character data: "&", "<", ">" and "\"" become character
// references, everything else stays as it is. What a name holds then shows
// as written, and can neither open a tag nor end an attribute value.
std::wstring EscapeHtmlText(const std::wstring& text);
