// The dispatcher's result: nothing more to do, or a follow-up action.
#pragma once

#include "app/state.hpp"
