#pragma once

// The printf engine and the text writers, under the name most callers use.
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
