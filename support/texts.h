// The former name of support/user_texts.h, still included by the launch sequence.
#pragma once

#include "support/user_texts.h"
