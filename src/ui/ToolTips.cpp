#include "ui/ToolTips.h"

#include <QHash>

namespace corvane::ui {

QString ToolTipText(int controlId) {
  static const QHash<int, QString> texts = {
      {2, QStringLiteral("Good bye.")},
      {1000, QStringLiteral("Corvane's host address. Use IP, host name or full DNS name.")},
      {1001, QStringLiteral("Corvane server's listening port number.")},
      {1002, QStringLiteral("Total number of times the message list to be sent to Corvane.")},
      {1003, QStringLiteral("Total number of v-users to be created.")},
      {1004, QStringLiteral("Message queue.")},
      {1005, QStringLiteral("Clear all messages in queue.")},
      {1006, QStringLiteral("Start sending messages to Corvane.")},
      {1007, QStringLiteral("Aborts ongoing communication.")},
      {1008, QStringLiteral("Clear response list.")},
      {1009, QStringLiteral("Send CONNECT before sending request(s) to Corvane.")},
      {1010, QStringLiteral("Send DISCONNECT after receiving response from Corvane.")},
      {1011, QStringLiteral("Responses received from Corvane")},
      {1012, QStringLiteral("Load requests saved in file.")},
      {1015, QStringLiteral("Move selected message up in message queue.")},
      {1016, QStringLiteral("Progress indicator for current session.")},
      {1018, QStringLiteral("Add new message to request queue.")},
      {1019, QStringLiteral("Delete selected request.")},
      {1020, QStringLiteral("Move selected message down in message queue.")},
      {1021, QStringLiteral("Make duplicate copy of selected message.")},
      {1022, QStringLiteral("Save requests/responses into a file.")},
      {1023, QStringLiteral("Click to access advance features.")},
      {1035, QStringLiteral("Select all messages in list.")},
      {1036, QStringLiteral("Invert current selection of messages in list.")},
  };
  return texts.value(controlId);
}

}  // namespace corvane::ui
