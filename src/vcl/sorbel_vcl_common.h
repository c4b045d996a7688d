#pragma once
// Forwards to the topic headers that replaced this one.
#include "vcl/dates.h"
#include "vcl/files.h"
#include "vcl/message_pump.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"
#include "vcl/value_format.h"
