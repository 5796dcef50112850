/*
 * Finds the explanation for a serial link error by taking its message apart and searching a fixed
 * table. Message builds the text from a step and a number, and stepOf and ErrorNumberIn undo that
 * around the same prefix, so the three must agree on it. ExplainError looks for the exact step
 * first and falls back on the number alone.
 */
#include "errorhelp.h"

#include <cstdlib>

namespace panel {

namespace {

constexpr const char *CodePrefix = " (win error code: ";

// The message before its number: the step, with its own words if any.
std::string stepOf(const std::string &message)
{
    // Without the prefix rfind gives npos, and the whole message is taken as the step.
    return message.substr(0, message.rfind(CodePrefix));
}

// Needs the step alone: CodePrefix contains ": " itself, so a full message would always seem to
// have words of its own.
bool hasWordsOfItsOwn(const std::string &step) { return step.find(": ") != std::string::npos; }

} // namespace

std::string TErrorHelp::Message() const
{
    return std::string(step) + CodePrefix + (osError == AnyErrorNumber ? "N" : std::to_string(osError)) + ")";
}

const std::vector<TErrorHelp> &ErrorHelpTable()
{
    // Built at the first call and kept until the program ends, so references to its rows stay
    // valid. Searches take the first row that fits, which makes the order count where two plain
    // steps share a number.
    static const std::vector<TErrorHelp> table = {
        {"Unable to open com port", 2,
         "Ce port n'existe pas : son nom est faux, ou l'adaptateur est débranché (« COM1 » est /dev/ttyS0). "
         "Branchez l'adaptateur, puis choisissez le port dans « Configuration de la liaison série »."},
        {"WriteFile function failed", 5,
         "L'adaptateur ne répond plus : il a été débranché, et une sortie restée allumée ne peut plus être "
         "éteinte d'ici. Fermez le port, rebranchez l'adaptateur, puis ouvrez le port de nouveau."},
        {"Unable to open com port", 13,
         "Accès refusé : les ports série appartiennent au groupe « dialout ». Ajoutez-vous-y "
         "(sudo usermod -aG dialout $USER), puis fermez votre session et rouvrez-la : le groupe ne compte "
         "qu'à la connexion suivante."},
        {"Unable to open com port", 16,
         "Le port est occupé : un autre programme l'a ouvert (fuser -v le nomme), un fichier de verrou de "
         "/run/lock le réserve, ou c'est une console du noyau. Libérez-le, puis ouvrez le port de nouveau.",
         "Le port est occupé par {holder}. Fermez ce programme, puis ouvrez le port de nouveau."},
        {"SetCommState function failed", 22,
         "Le périphérique refuse l'un de ces réglages (vitesse, bits de données, bits d'arrêt ou parité). "
         "Choisissez dans « Configuration de la liaison série » des réglages que l'adaptateur accepte."},
        {"SetupComm function failed", 25,
         "Ce nom n'est pas celui d'un port série (un fichier, /dev/null). "
         "Choisissez un port série dans « Configuration de la liaison série »."},
        {"WriteFile function failed", 110,
         "La carte retient la ligne : elle a envoyé XOFF, ou tient CTS bas sous le contrôle de flux "
         "« Hardware » ; la trame n'est pas partie. Vérifiez le câble et le contrôle de flux choisi "
         "(« None » pour une carte qui n'en a pas)."},
        {"Unable to open com port: the check for other programs holding the device could not finish", 110,
         "La recherche des autres programmes qui tiendraient le port n'a pas abouti (/proc ne répondait "
         "plus), et le port n'est jamais ouvert sans elle. Réessayez dans un moment."},
        {"Unable to open com port: a previous run's off frame is still waiting for the board", 16,
         "Le gardien de ligne d'une exécution précédente attend encore que la carte prenne sa trame "
         "d'extinction. Le port s'ouvre dès qu'elle l'a prise : vérifiez la carte et son câble, puis réessayez."},
        {"WriteFile function failed: the line's keeper is still sending its off frames", 16,
         "Le panneau n'a pas répondu, et le gardien de ligne envoie encore les trames d'extinction que la "
         "carte retient (XOFF). Rien ne part avant elles : attendez que la carte libère la ligne."},
        {"Registry error", AnyErrorNumber,
         "La liste des ports n'a pas pu être lue dans /sys/class/tty. Vérifiez que /sys est monté et lisible."},
    };
    return table;
}

int ErrorNumberIn(const std::string &message)
{
    const auto at = message.rfind(CodePrefix);
    if (at == std::string::npos)
        return -1;
    const char *digits = message.c_str() + at + std::char_traits<char>::length(CodePrefix);
    char *end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    // At least one digit must be read and the bracket must follow at once: "(win error code: 13)"
    // gives 13, while the "N" of a row for any number gives -1.
    return end != digits && *end == ')' ? static_cast<int>(n) : -1;
}

// The number searched for is `osError`; the one written in the message is cut off with the prefix
// and not compared.
std::string ExplainError(const std::string &message, int osError, const std::string &holder)
{
    const std::string step = stepOf(message);
    const TErrorHelp *found = nullptr;
    for (const TErrorHelp &row : ErrorHelpTable())
        if (row.step == step && (row.osError == osError || row.osError == AnyErrorNumber)) {
            found = &row;
            break;
        }
    // "ReadFile function failed" with 5 has no row of its own and gets the WriteFile text for 5.
    // Rows with their own words are passed over, since they describe one particular cause: 16 at
    // an unlisted step finds the plain busy port row, not those about the line's keeper.
    if (!found && !hasWordsOfItsOwn(step))
        for (const TErrorHelp &row : ErrorHelpTable())
            if (row.osError == osError && !hasWordsOfItsOwn(row.step)) {
                found = &row;
                break;
            }
    if (!found)
        return {};
    std::string text = found->explanation;
    // Only a row with a heldBy text can name the holder. That text must contain "{holder}":
    // without it find gives npos and replace throws. One occurrence is replaced, so "cutecom (PID
    // 1234)" appears once.
    if (found->heldBy && !holder.empty()) {
        text = found->heldBy;
        const std::string mark = "{holder}";
        text.replace(text.find(mark), mark.size(), holder);
    }
    return text;
}

} // namespace panel
