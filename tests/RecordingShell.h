/*
 * Gives tests the texts passed to ShowMessage, oldest first.
 */
#pragma once
#include <QStringList>

/* Gains nothing while QuitRequested() is true. */
extern QStringList ShownMessages;
