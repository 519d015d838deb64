/*
 * Walks two documents in step and returns a text for the first difference, or an empty string.
 * documentDifference starts the walk at the root, and compare calls itself for children, passing
 * down a growing path that describe puts in front of the message. Nothing is kept between calls.
 */
#include "DocCompare.h"

namespace {

// A differing text in the second child of a list reads like "Holder.kids[1].a: old vs new".
std::string describe(const QString& path, const QString& what)
{
    return (path + ": " + what).toStdString();
}

std::string compare(const CHIntent& a, const CHIntent& b, bool names, const QString& path)
{
    if (names && a.getName() != b.getName())
        return describe(path, "class " + a.getName() + " vs " + b.getName());
    // Sorted copies make the order of members irrelevant. The lists must match before the loop,
    // which walks only the names of a.
    QStringList am = a.getMemberList(), bm = b.getMemberList();
    am.sort();
    bm.sort();
    if (am != bm)
        return describe(path, "members [" + am.join(",") + "] vs [" + bm.join(",") + "]");
    bool ok = false;
    for (const QString& m : am) {
        const QString at = path + "." + m;
        const int t = a.type(m);
        // Must precede the values: text "42" and the integer 42 read the same through gs.
        if (t != b.type(m))
            return describe(at, QString("type %1 vs %2").arg(t).arg(b.type(m)));
        if (t == CHIntent::m_hsharedptr_id) {
            const std::string d = compare(*a.gh(m, ok), *b.gh(m, ok), names, at);
            if (!d.empty())
                return d;
        } else if (t == CHIntent::m_hintentlist_id) {
            const HIntentList al = a.ghl(m, ok), bl = b.ghl(m, ok);
            // The loop below indexes both lists by the size of the first.
            if (al.size() != bl.size())
                return describe(at, QString("%1 vs %2 children").arg(al.size()).arg(bl.size()));
            for (int i = 0; i < al.size(); ++i) {
                const std::string d = compare(*al[i], *bl[i], names, at + QString("[%1]").arg(i));
                if (!d.empty())
                    return d;
            }
        } else if (t == QMetaType::Double) {
            // Exact comparison without tolerance; 17 digits keep unequal doubles distinct in the
            // message.
            if (a.gd(m, ok) != b.gd(m, ok))
                return describe(at, QString::number(a.gd(m, ok), 'g', 17) + " vs " + QString::number(b.gd(m, ok), 'g', 17));
        } else if (t == CHIntent::m_doublelist_id) {
            if (a.gdl(m, ok) != b.gdl(m, ok))
                return describe(at, "double lists differ");
        } else if (t == CHIntent::m_intlist_id) {
            if (a.gil(m, ok) != b.gil(m, ok))
                return describe(at, "integer lists differ");
        } else if (t == CHIntent::m_boollist_id) {
            if (a.gbl(m, ok) != b.gbl(m, ok))
                return describe(at, "boolean lists differ");
        } else if (t == QMetaType::QStringList) {
            if (a.gsl(m, ok) != b.gsl(m, ok))
                return describe(at, "[" + a.gsl(m, ok).join(",") + "] vs [" + b.gsl(m, ok).join(",") + "]");
        } else if (a.gs(m, ok) != b.gs(m, ok)) {
            // Text, booleans and integers end up here, compared by their text form.
            return describe(at, a.gs(m, ok) + " vs " + b.gs(m, ok));
        }
    }
    return std::string();
}

} // namespace

std::string documentDifference(const CHIntent& a, const CHIntent& b, bool compareClassNames)
{
    return compare(a, b, compareClassNames, a.getName());
}
