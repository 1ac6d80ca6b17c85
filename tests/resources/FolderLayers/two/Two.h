#pragma once
#include "one/One.h"
#include "three/Three.h"
