// One model interrupt line for tests: whatever a test hands to in_isr runs
// in interrupt context at once, before the raising task's next statement.
#pragma once
#include <functional>

// After every sim_kernel_reset (which forgets the lines).
void model_irq_attach();
void in_isr(std::function<void()> body);
