#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for one scope and leaves it as found afterwards: the old value
// back, or unset if it was unset.
class EnvironmentScope {
public:
    EnvironmentScope(const char *name, const QByteArray &value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        qputenv(name_, value);
    }
    ~EnvironmentScope() {
        if (wasSet_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;

private:
    const char *name_;
    bool wasSet_;
    QByteArray saved_;
};
