#pragma once

#include <QRandomGenerator>
#include <QtGlobal>

// The seed of a test's random choices: IMAGEVIEWER_TEST_SEED where it is set, to repeat a run,
// and a new one otherwise. Printed either way, so that any failure can be run again as it was.
inline quint32 testSeed() {
    bool given = false;
    const uint fromEnvironment = qEnvironmentVariable("IMAGEVIEWER_TEST_SEED").toUInt(&given);
    const quint32 seed = given ? quint32(fromEnvironment) : QRandomGenerator::system()->generate();
    qInfo("random seed %u (IMAGEVIEWER_TEST_SEED=%u repeats it)", seed, seed);
    return seed;
}
