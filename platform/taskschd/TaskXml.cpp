// The task XML as the scheduler writes it for a registered definition: the elements
// the definition sets, and the scheduler's defaults for every setting it leaves.
#include "platform/kernel/Text.h"
#include "platform/taskschd/TaskScheduler.h"

namespace Kavrel::Platform {
namespace {

// Escapes the four characters that would break element text or a double-quoted attribute;
// apostrophes pass through, as every attribute here is double-quoted.
WString Escaped(WStringView text) {
  WString out;
  for (WCHAR c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes one element on its own CRLF-ended line with escaped text: ("    ", "URI", "\A&B") gives "
// <URI>\A&amp;B</URI>".
WString Element(WStringView indent, WStringView name, WStringView text) {
  return WString(indent) + u"<" + WString(name) + u">" + Escaped(text) + u"</" + WString(name) + u">\r\n";
}

WString Triggers(const TaskDefinition& definition) {
  // An empty list is written as a self-closing element.
  if (definition.triggers.empty()) return u"  <Triggers />\r\n";
  WString out = u"  <Triggers>\r\n";
  for (const TaskTrigger& trigger : definition.triggers) {
    // Each trigger is written as a logon trigger, the only type RegisterTaskDefinition accepts.
    out += u"    <LogonTrigger";
    if (!trigger.id.empty()) out += u" id=\"" + Escaped(trigger.id) + u"\"";
    out += u">\r\n";
    out += Element(u"      ", u"Enabled", u"true");
    if (!trigger.userId.empty()) out += Element(u"      ", u"UserId", trigger.userId);
    out += u"    </LogonTrigger>\r\n";
  }
  return out + u"  </Triggers>\r\n";
}

WString Principals(const TaskDefinition& definition, WStringView groupSid, WStringView userId,
                   int logonType) {
  WString out = u"  <Principals>\r\n    <Principal id=\"Author\">\r\n";
  // A resolved group SID replaces both the user id and the logon type.
  if (!groupSid.empty()) {
    out += Element(u"      ", u"GroupId", groupSid);
  } else {
    if (!userId.empty()) out += Element(u"      ", u"UserId", userId);
    // TASK_LOGON_NONE, TASK_LOGON_GROUP without a SID and any other value write no LogonType.
    if (logonType == TASK_LOGON_PASSWORD) out += Element(u"      ", u"LogonType", u"Password");
    if (logonType == TASK_LOGON_S4U) out += Element(u"      ", u"LogonType", u"S4U");
    if (logonType == TASK_LOGON_INTERACTIVE_TOKEN)
      out += Element(u"      ", u"LogonType", u"InteractiveToken");
  }
  // Any run level other than TASK_RUNLEVEL_HIGHEST is written as LeastPrivilege.
  out += Element(u"      ", u"RunLevel",
                 definition.runLevel == TASK_RUNLEVEL_HIGHEST ? u"HighestAvailable" : u"LeastPrivilege");
  return out + u"    </Principal>\r\n  </Principals>\r\n";
}

// Apart from StartWhenAvailable, every value is a fixed default that no definition field changes.
WString Settings(const TaskDefinition& definition) {
  const WStringView i = u"    ";
  WString out = u"  <Settings>\r\n";
  out += Element(i, u"MultipleInstancesPolicy", u"IgnoreNew");
  out += Element(i, u"DisallowStartIfOnBatteries", u"true");
  out += Element(i, u"StopIfGoingOnBatteries", u"true");
  out += Element(i, u"AllowHardTerminate", u"true");
  out += Element(i, u"StartWhenAvailable", definition.startWhenAvailable ? u"true" : u"false");
  out += Element(i, u"RunOnlyIfNetworkAvailable", u"false");
  out += u"    <IdleSettings>\r\n";
  out += Element(u"      ", u"StopOnIdleEnd", u"true");
  out += Element(u"      ", u"RestartOnIdle", u"false");
  out += u"    </IdleSettings>\r\n";
  out += Element(i, u"AllowStartOnDemand", u"true");
  out += Element(i, u"Enabled", u"true");
  out += Element(i, u"Hidden", u"false");
  out += Element(i, u"RunOnlyIfIdle", u"false");
  out += Element(i, u"WakeToRun", u"false");
  out += Element(i, u"ExecutionTimeLimit", u"PT72H");
  out += Element(i, u"Priority", u"7");
  return out + u"  </Settings>\r\n";
}

WString Actions(const TaskDefinition& definition) {
  // The Context names the "Author" principal id that Principals writes, tying the actions to that
  // principal.
  WString out = u"  <Actions Context=\"Author\">\r\n";
  for (const TaskAction& action : definition.actions) {
    out += u"    <Exec>\r\n";
    out += Element(u"      ", u"Command", action.path);
    if (!action.arguments.empty()) out += Element(u"      ", u"Arguments", action.arguments);
    out += u"    </Exec>\r\n";
  }
  return out + u"  </Actions>\r\n";
}

}  // namespace

WString TaskXml(const TaskDefinition& definition, WStringView uri, WStringView principalGroupSid,
                WStringView principalUserId, int logonType) {
  // The declaration says UTF-16 because the caller stores the text with a UTF-16LE byte-order
  // mark.
  WString xml = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
  xml += u"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n";
  xml += u"  <RegistrationInfo>\r\n";
  // Author is left out when empty, while URI is always written.
  if (!definition.author.empty()) xml += Element(u"    ", u"Author", definition.author);
  xml += Element(u"    ", u"URI", uri);
  xml += u"  </RegistrationInfo>\r\n";
  xml += Triggers(definition);
  xml += Principals(definition, principalGroupSid, principalUserId, logonType);
  xml += Settings(definition);
  xml += Actions(definition);
  // No line break follows the closing tag.
  xml += u"</Task>";
  return xml;
}

}  // namespace Kavrel::Platform
