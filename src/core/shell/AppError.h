#pragma once
// Errors that end a handler and reach the general error handler (or, in the
// command-line companion, its one line on standard error). Each carries
// its fault: the kind and its data, from which a face makes its own text;
// Message is the whole text in the language in force, as a box shows it.
#include "BlockFault.h"
#include <QString>
#include <stdexcept>

// The half of bilingual texts that the language in force picks (GetMLStr's
// rules, the fatal ones too), and a fault's texts in it.
int MLHalf();
QString FaultMessage(const TFault &fault);
QString FaultReasonText(const TFault &fault);
// A file fault naming file (as messages show it), with the system's reason.
TFault FileFault(TFaultKind kind, const QString &file, const QString &system = QString());

class EAppError : public std::runtime_error {
public:
    explicit EAppError(const QString &message)
        : std::runtime_error(message.toStdString()), Message(message)
    {
        Fault.Kind = fkOther;
        Fault.Text = message.toStdString();
    }
    explicit EAppError(const TFault &fault)
        : std::runtime_error(FaultText(fault, 0)), Message(FaultMessage(fault)), Fault(fault) {}
    QString Message;
    TFault Fault;
};

// A value that does not fit its type (checked integer arithmetic).
class ERangeError : public EAppError {
public:
    using EAppError::EAppError;
};

// Reading or writing a file failed; the message names the file.
class EFileError : public EAppError {
public:
    using EAppError::EAppError;
};

// The file holds no network-setting block: the tool has nothing to do with
// it. The message is the fatal text alone; the fault names the file.
class EMissingMarkerError : public EFileError {
public:
    using EFileError::EFileError;
};

// No echo socket could be opened: the system withholds the right. The
// message says why and what would give it.
class EEchoSocketError : public EAppError {
public:
    using EAppError::EAppError;
};

// The server's name names no host to measure: it did not resolve, or it is
// not one host (a multicast or broadcast address). Nothing can be measured,
// by any method.
class EResolveError : public EAppError {
public:
    using EAppError::EAppError;
};

// The method cannot measure here at all (the echo helper did not start, or
// stopped answering): the test by that method ends at once, not after
// sixteen tries.
class EEchoUnusableError : public EAppError {
public:
    using EAppError::EAppError;
};

// The echo helper went away (it ended, or could not send) in a test where it
// had served: the next batch starts another, until its failures have lasted
// too long, which raises EEchoUnusableError. It names the helper too.
class EEchoHelperLost : public EEchoUnusableError {
public:
    using EEchoUnusableError::EEchoUnusableError;
};

// A TCP connection to the server's port was not set up. Reason is the
// port's part alone ("refused the connection"), for a line that names the
// echo's outcome too.
class ETcpConnectError : public EAppError {
public:
    ETcpConnectError(const QString &message, const QString &reason) : EAppError(message), Reason(reason) {}
    QString Reason;
};
