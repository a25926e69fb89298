/*
 * Builds alarm text along the class chain: each derived Print calls its direct base's Print for
 * the shared part, and operator<< picks the object's own form through the virtual call.
 */
#include "Alarm.h"

#include <iomanip>

#include "RecordText.h"

void CAlarm::Print(std::wostream& out) const { out << (m_AlarmOn ? L"ON  " : L"OFF "); }

void CHighAlarm::Print(std::wostream& out) const {
  out << L"HIGH: ";
  CAlarm::Print(out);
  out << std::setw(6) << RecordText::DefaultFloat(m_HighLimit) << L" ";
}

void CHighLowAlarm::Print(std::wostream& out) const {
  CHighAlarm::Print(out);
  out << L"LOW: " << (m_LowAlarmOn ? L"ON  " : L"OFF ") << std::setw(6) << RecordText::DefaultFloat(m_LowLimit) << L" ";
}

std::wostream& operator<<(std::wostream& out, const CAlarm& alarm) {
  alarm.Print(out);
  return out;
}
