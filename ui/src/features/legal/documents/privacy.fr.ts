export const privacyFr = `# Politique de confidentialité de {{GAME_NAME}}

Version {{PRIVACY_VERSION}}

**Ceci est une traduction. En cas de divergence entre cette traduction et la version anglaise,
la version anglaise prévaut.**

Cette politique explique quelles données {{NETWORK_NAME}} conserve lorsque vous utilisez le
launcher de {{GAME_NAME}}, nos serveurs de jeu et les {{REALM_LABEL}}s hébergés via le
launcher, pourquoi nous les conservons et ce que vous pouvez faire.

Les demandes relatives à la vie privée sont à adresser à {{PRIVACY_EMAIL}} ; pour obtenir de
l'aide sur le jeu, écrivez à {{SUPPORT_EMAIL}}. Cette politique ne couvre pas les serveurs
locaux, gérés par d'autres personnes, ni les services de connexion de Discord et de Google, qui
suivent leurs propres politiques.

## 1. Ce que nous collectons

**Données du compte**

- votre adresse e-mail, votre nom d'utilisateur et votre nom affiché ;
- une empreinte (hash) de votre mot de passe, jamais le mot de passe lui-même ;
- le compte Discord ou Google que vous avez associé, le cas échéant ;
- les versions de ces documents que vous avez acceptées, et quand.

**Données de jeu**

- vos personnages, votre progression et vos objets en jeu ;
- les royaumes que vous hébergez ou rejoignez, et votre statut dans ceux-ci.

**Données techniques**

- l'adresse IP depuis laquelle votre launcher et le jeu se connectent ;
- la version du launcher, la version du jeu et des informations de base sur votre PC qui
  déterminent s'il peut héberger un royaume (mémoire libre, charge du processeur, débit de
  connexion) ;
- les journaux de session que vous choisissez de nous envoyer.

## 2. Pourquoi nous les utilisons

- pour gérer votre compte et vous permettre de vous connecter ;
- pour faire fonctionner {{GAME_NAME}}, ses serveurs et les royaumes ;
- pour que le jeu reste équitable et sûr, et pour faire respecter les conditions d'utilisation ;
- pour trouver et corriger les erreurs, à l'aide des journaux que vous envoyez.

## 3. Qui les voit

- les bénévoles de {{NETWORK_NAME}} qui gèrent le service, dans la mesure où leur mission
  l'exige ;
- les autres joueurs voient votre nom d'utilisateur, vos personnages et votre activité dans
  les royaumes ;
- l'hôte d'un {{REALM_LABEL}} que vous rejoignez voit votre nom d'utilisateur et le fait que
  vous êtes connecté ;
- les autorités, lorsque la loi nous oblige à les leur communiquer.

Nous ne vendons pas vos données et ne les utilisons pas à des fins publicitaires.

## 4. Où elles sont stockées

Vos données sont stockées sur des serveurs que nous louons dans l'Union européenne ; le trafic
vers les royaumes peut transiter par ces serveurs.

## 5. Combien de temps nous les conservons

- données du compte : tant que votre compte existe, et jusqu'à 30 jours après sa suppression ;
- données de jeu : tant que votre compte existe ;
- adresses IP et journaux de connexion : 90 jours ;
- journaux de session envoyés : 30 jours.

## 6. Serveurs locaux

Lorsque vous jouez sur un serveur local, votre launcher communique avec ce serveur et non avec
nous. Son opérateur décide de ce qu'il conserve ; adressez-vous à lui.

## 7. Vos droits

Vous pouvez demander à consulter, corriger, exporter ou supprimer vos données, et vous opposer
à leur utilisation. Écrivez à {{PRIVACY_EMAIL}}. Vous pouvez supprimer vous-même votre compte
depuis la page Compte du launcher. Vous pouvez aussi introduire une réclamation auprès d'une
autorité de protection des données.

## 8. Âge

{{GAME_NAME}} n'est pas destiné aux personnes de moins de {{MINIMUM_AGE}} ans. Si nous
apprenons qu'un compte appartient à un enfant plus jeune, nous le supprimons.

## 9. Sécurité

Les connexions sont chiffrées, les mots de passe ne sont conservés que sous forme d'empreinte
et votre launcher protège ses données de connexion grâce au stockage sécurisé de votre
système. Aucun système n'est parfaitement sûr : si une violation de données vous concerne, nous
vous en informerons.

## 10. Données sur votre PC

Le launcher conserve ses paramètres, sa liste de serveurs et vos journaux de session dans son
dossier de données, \`{{DATA_FOLDER}}\`. Désinstaller {{GAME_NAME}} et
supprimer ce dossier les efface. Les journaux de session ne quittent votre PC que lorsque vous
les envoyez.

## 11. Modifications

Lorsque cette politique change, le launcher de {{GAME_NAME}} vous présente la nouvelle version,
que vous devez accepter avant de pouvoir jouer de nouveau à {{GAME_NAME}}. Les questions sont à
adresser à {{SUPPORT_EMAIL}}.
`;
