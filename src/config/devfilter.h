#pragma once

#include <QObject>
#include <QString>

// Home of the model display names; its class name is their translation context.
class DevFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static QString modelName(int hwType);
};
