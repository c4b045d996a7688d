#pragma once
// Forwards to the topic headers that replaced this one.
#include "core/name_dictionary.h"
#include "core/separators.h"
#include "core/value_parse.h"
