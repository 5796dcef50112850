#pragma once
// A touchscreen for QTest's touch events, deleted with `owner` (Qt does not
// delete the devices it is told of).

#include <QPointingDevice>
#include <QTest>

inline QPointingDevice *ownedTouchscreen(QObject *owner)
{
    QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    device->setParent(owner);
    return device;
}
