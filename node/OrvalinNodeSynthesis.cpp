// Synthesis: the pulse-wave oscillator.

#include "OrvalinNode.h"

// FIXME: placeholder until tone production lands.

void OrvalinNode::FillBuffer(float*) {}
