/*
 * Defines the shared wide-character tokenizer separators; each string lists its delimiter
 * characters.
 */
#include "core/base/separators.h"

const TSeparator CommaSeparator(L",");
const TSeparator CommaSpaceSeparator(L", ");
const TSeparator TabSeparator(L"\t");
const TSeparator TabSpaceSeparator(L"\t ");
const TSeparator CommaTabSeparator(L",\t");
