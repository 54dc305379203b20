// Turns every toolkit assert into a failure of the running test: in the
// program an assert is a dialog in front of the operator.
#ifndef SENTROVA_TEST_TOOLKITASSERTS_H
#define SENTROVA_TEST_TOOLKITASSERTS_H

void FailTestsOnToolkitAsserts();

#endif
