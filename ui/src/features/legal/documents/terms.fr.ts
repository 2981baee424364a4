export const termsFr = `# Conditions d'utilisation de {{GAME_NAME}}

Version {{TERMS_VERSION}}

**Ceci est une traduction. En cas de divergence entre cette traduction et la version anglaise,
la version anglaise prévaut.**

Ces conditions s'appliquent au launcher de {{GAME_NAME}}, aux serveurs de jeu que
{{NETWORK_NAME}} exploite pour {{GAME_NAME}} et aux {{REALM_LABEL}}s que les joueurs hébergent
via le launcher. En créant un compte ou en jouant, vous les acceptez.

## 1. Ce qu'est {{GAME_NAME}}

{{GAME_NAME}} est un projet communautaire gratuit et non officiel géré par {{NETWORK_NAME}}. Il
n'est ni affilié aux propriétaires de Quellmark, ni approuvé ou soutenu par eux. Vous devez
posséder ou détenir légalement les fichiers du jeu avec lesquels vous jouez ; le launcher ne
vous donne aucun droit sur eux.

Le launcher est un logiciel libre sous GNU Affero General Public License v3.0, qui couvre
aussi le logiciel dont il est dérivé. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Qui peut l'utiliser

Vous devez avoir au moins **{{MINIMUM_AGE}} ans** pour créer un compte ou jouer sur
{{GAME_NAME}}. Si la loi de votre lieu de résidence fixe un âge plus élevé pour accepter ces
conditions, c'est cet âge qui s'applique.

## 3. Votre compte

- Gardez pour vous votre mot de passe et vos moyens de connexion ; vous êtes responsable de
  ce qui se passe avec votre compte.
- Indiquez une vraie adresse e-mail que vous consultez, afin que nous puissions vous envoyer
  des codes et des avis.
- Une personne, un compte : ne partagez, ne vendez et ne cédez aucun compte.
- Choisissez un nom d'utilisateur qui n'insulte personne, n'usurpe aucune identité et
  n'induit personne en erreur.
- Vous pouvez supprimer votre compte à tout moment depuis la page Compte du launcher.

## 4. Service gratuit, sans valeur monétaire réelle

Jouer à {{GAME_NAME}} ne coûte rien. Les objets, monnaies, progrès et tout le reste dans
{{GAME_NAME}} n'ont aucune valeur en argent réel, ne peuvent être ni achetés ni vendus contre
de l'argent et ne vous confèrent aucune propriété ni aucun autre droit.

## 5. Règles de conduite

Il vous est interdit de :

1. tricher, utiliser des bots ou modifier le jeu ou le launcher pour obtenir un avantage
   déloyal ;
2. attaquer, surcharger ou sonder les serveurs, ou l'ordinateur ou la connexion de qui que ce
   soit ;
3. harceler, menacer ou insulter d'autres joueurs, ou inciter à la haine envers quiconque ;
4. partager des contenus illégaux, à caractère sexuel impliquant des mineurs ou portant
   atteinte aux droits d'autrui ;
5. collecter des données personnelles d'autres joueurs sans leur consentement ;
6. échanger des comptes, des objets ou des services contre de l'argent réel ;
7. vous faire passer pour un membre de l'équipe de {{NETWORK_NAME}} ou pour quelqu'un d'autre.

## 6. {{REALM_LABEL}}s

- Un {{REALM_LABEL}} fonctionne sur le PC du joueur qui l'héberge ; son trafic peut transiter
  par nos serveurs pour que les autres puissent le rejoindre.
- L'hôte décide qui peut rejoindre et peut exclure ou bannir des joueurs de ce royaume.
- Les hôtes doivent respecter ces conditions et ne doivent pas utiliser leurs pouvoirs pour
  harceler autrui.
- Nous pouvons fermer un royaume ou empêcher quelqu'un d'héberger en cas de violation de ces
  conditions.

## 7. Serveurs locaux

Les serveurs locaux sont gérés par d'autres personnes, pas par nous. Ce qui s'y passe, y
compris les données qu'ils conservent, relève de la responsabilité de leur opérateur ; ni ces
conditions ni notre politique de confidentialité ne les couvrent.

## 8. Sanctions

Si vous enfreignez ces conditions, nous pouvons vous avertir, vous rendre muet, suspendre votre
compte pour un temps ou le fermer définitivement, selon la gravité et la répétition de
l'infraction. Dans la mesure du possible, nous vous en donnons la raison. Vous pouvez contester
une décision en écrivant à {{SUPPORT_EMAIL}}.

## 9. Le service peut changer

{{GAME_NAME}} est proposé « en l'état », par des bénévoles. Nous pouvons modifier, suspendre ou
arrêter toute partie du service à tout moment, et nous ne promettons pas qu'il sera toujours
disponible ni exempt d'erreurs.

## 10. Responsabilité

Dans la mesure permise par la loi, nous ne sommes pas responsables de la perte de progression,
de la perte de données ni de tout dommage indirect lié à l'utilisation de {{GAME_NAME}}. Rien
dans ces conditions ne limite une responsabilité que la loi ne permet pas de limiter.

## 11. Fin de l'utilisation

Vous pouvez cesser de jouer à {{GAME_NAME}} et supprimer votre compte à tout moment. Nous
pouvons fermer les comptes ayant enfreint ces conditions, ou fermer le service dans son
ensemble ; dans ce cas, nous l'annoncerons à l'avance dans le launcher lorsque c'est possible.

## 12. Modification de ces conditions

Lorsque ces conditions changent, le launcher vous présente la nouvelle version, que vous devez
accepter avant de pouvoir jouer de nouveau à {{GAME_NAME}}.

## 13. Contact

Les questions sur ces conditions et les contestations sont à adresser à {{SUPPORT_EMAIL}}. Les
questions sur vos données, à {{PRIVACY_EMAIL}}.
`;
