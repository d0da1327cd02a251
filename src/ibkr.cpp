#include "ibkr.hpp"
