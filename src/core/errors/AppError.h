#pragma once
// Errors that end a handler and reach the general error handler (or, in the
// command-line companion, its one line on standard error). Each carries
// its fault, the kind and its data; the face that shows it makes the text,
// in its language (FaultMessage in _SplitML.h for the language in force).
// The types below are for catching; the kind tells the outcomes apart.
#include "BlockFault.h"
#include <QString>
#include <stdexcept>

// A file fault naming file (as messages show it), with the system's reason.
TFault FileFault(TFaultKind kind, const QString &file, const QString &system = QString());

class EAppError : public std::runtime_error {
public:
    explicit EAppError(const TFault &fault) : std::runtime_error(FaultCode(fault.Kind)), Fault(fault) {}
    TFault Fault;
};

// A value that does not fit its type (checked integer arithmetic).
class ERangeError : public EAppError {
public:
    using EAppError::EAppError;
};

// Reading or writing a file failed; the fault names the file.
class EFileError : public EAppError {
public:
    using EAppError::EAppError;
};

// The file holds no network-setting block: the tool has nothing to do with
// it. Its text is the fatal text alone; the fault names the file.
class EMissingMarkerError : public EFileError {
public:
    using EFileError::EFileError;
};

// A latency test's method failed: its kind (fkNoReply .. fkNoHost) says
// how the test ends, its Echo why. A helper that went away (erHelperLost)
// ends a batch alone; any other fkPingUnusable ends the test by its method
// at once, not after sixteen tries.
class EEchoError : public EAppError {
public:
    using EAppError::EAppError;
};
