// module: filled in with the rest of the automation layer.
#pragma once

#include "win/oleauto.h"
