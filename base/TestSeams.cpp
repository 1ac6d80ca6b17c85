#include "base/TestSeams.h"

TestSeams g_testSeams = {};
